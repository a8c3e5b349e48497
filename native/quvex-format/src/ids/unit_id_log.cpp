/*
 * Each id becomes a length-prefixed record in a pending buffer, which goes to a temporary file
 * once a memory limit is passed and in larger batches after that. Replaying reads the records back
 * in the order they were logged and registers each one. The claiming front end logs ids until the
 * first that may collide, replays the log before claiming that one, and from then on uses the
 * registry directly.
 */
#include "ids/unit_id_log.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "ids/claim.hpp"

namespace quvex::ids {

namespace {

constexpr std::size_t kLogBuffer = 65536;

// Seven bits a byte, lowest first, the high bit set on all but the last: 300 becomes 0xAC 0x02.
void append_length(std::string& out, std::uint64_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

// Passes each whole record of `data` to `f` and answers the bytes they take.
template <class F>
IoResult<std::size_t> each_record(std::string_view data, F&& f) {
  std::size_t at = 0;
  for (;;) {
    std::uint64_t n = 0;
    std::size_t i = at;
    int shift = 0;
    bool whole = false;
    while (i < data.size() && shift < 64) {
      const auto b = static_cast<unsigned char>(data[i++]);
      n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if (b < 0x80) {
        whole = true;
        break;
      }
    }
    // A record cut off by the end of the data is left for the caller to complete. Comparing with
    // the bytes left, not adding `n` to `i`, keeps a huge length from wrapping.
    if (!whole || n > data.size() - i) return at;
    QUVEX_TRY(f(data.substr(i, n)));
    at = i + n;
  }
}

}  // namespace

IoResult<void> UnitIdLog::append(std::string_view id) {
  append_length(pending_, id.size());
  pending_.append(id);
  ++logged_ids_;
  logged_bytes_ = saturating_add(logged_bytes_, id.size());
  if (!file_.is_open()) {
    if (logged_ids_ <= limits_.max_memory_ids && logged_bytes_ <= limits_.max_memory_bytes) return {};
    auto file = create_temp_file();
    if (!file) return err(std::move(file).error());
    file_ = std::move(*file);
  } else if (pending_.size() < kLogBuffer) {
    return {};
  }
  return flush();
}

IoResult<void> UnitIdLog::flush() {
  QUVEX_TRY(file_.append(pending_.data(), pending_.size()));
  file_end_ += pending_.size();
  pending_.clear();
  return {};
}

IoResult<void> UnitIdLog::fill(UnitIdRegistry& registry) {
  auto enter = [&registry](std::string_view id) -> IoResult<void> {
    auto r = registry.register_unit_id(id, 2);
    if (!r) return err(std::move(r).error());
    return {};
  };
  if (file_.is_open()) {
    QUVEX_TRY(flush());
    std::string chunk;
    std::uint64_t at = 0;
    while (at < file_end_) {
      const std::size_t kept = chunk.size();
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kLogBuffer, file_end_ - at));
      chunk.resize(kept + n);
      QUVEX_TRY(pread_exact(file_.fd(), chunk.data() + kept, n, at));
      at += n;
      auto used = each_record(chunk, enter);
      if (!used) return err(std::move(used).error());
      // The cut-off tail stays at the front and the next read lands behind it, so an id longer
      // than one read gathers over several rounds.
      chunk.erase(0, *used);
    }
    file_.close();
    file_end_ = 0;
  } else {
    auto used = each_record(pending_, enter);
    if (!used) return err(std::move(used).error());
  }
  pending_ = std::string();
  logged_ids_ = 0;
  logged_bytes_ = 0;
  return {};
}

IoResult<void> DeferredUnitIds::claim(std::string& id, bool distinct) {
  if (deferred_) {
    if (distinct) return log_.append(id);
    deferred_ = false;
    QUVEX_TRY(log_.fill(registry_));
  }
  return claim_unit_id_in_place(registry_, id);
}

}  // namespace quvex::ids
