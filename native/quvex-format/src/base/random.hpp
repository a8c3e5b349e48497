// The operating system's random source, for hash-table keys and temporary names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/io_error.hpp"
#include "base/siphash.hpp"

namespace quvex {

// Fills the buffer from getrandom; an interrupted call is repeated.
IoResult<void> fill_random(void* buf, std::size_t len);

// A fresh hash key. Never fails: should the random source be unusable, the key is derived from
// the clock, the address space and a counter, which still differs between tables and runs.
SipKey random_sip_key();

std::uint64_t random_u64();

}  // namespace quvex
