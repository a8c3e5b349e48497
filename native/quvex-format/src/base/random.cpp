#include "base/random.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace quvex {

IoResult<void> fill_random(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len != 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_errno(errno));
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

SipKey fallback_key() {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  const auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const auto w = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  int local = 0;
  const auto addr = reinterpret_cast<std::uintptr_t>(&local);
  SipHasher13 a(SipKey{t, w});
  a.write(&n, sizeof n);
  a.write(&addr, sizeof addr);
  const std::uint64_t k0 = a.finish();
  a.write_byte(1);
  return SipKey{k0, a.finish()};
}

}  // namespace

// Keys are drawn from one secret process key and a counter: as unpredictable as fresh random
// keys, without a system call per table (readers make one table per open JSON object).
SipKey random_sip_key() {
  static const SipKey process_key = [] {
    std::uint64_t words[2];
    if (!fill_random(words, sizeof words)) return fallback_key();
    return SipKey{words[0], words[1]};
  }();
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  SipHasher13 h(process_key);
  h.write(&n, sizeof n);
  const std::uint64_t k0 = h.finish();
  h.write_byte(1);
  return SipKey{k0, h.finish()};
}

std::uint64_t random_u64() {
  std::uint64_t v;
  if (!fill_random(&v, sizeof v)) return fallback_key().k0;
  return v;
}

}  // namespace quvex
