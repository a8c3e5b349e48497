// Any bytes as a catalog: the parser ends with entries or one error, and never reads past its
// bounds. Narrow limits make the line and entry bounds reachable. One entry reused across the
// catalog reads as fresh entries do. As a document, its unit ids are distinct and do not depend on
// whether the log of generated ids stays in memory or goes to its file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "po/po_document.hpp"
#include "po/po_parser.hpp"

namespace {

int memfd_with(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("po", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The unit ids of the catalog read as a document, or nothing when it fails.
bool unit_ids(int fd, const quvex::po::PoLimits& limits, std::vector<std::string>& out) {
  auto doc = quvex::po::PoDocument::open("/proc/self/fd/" + std::to_string(fd), std::nullopt, std::nullopt,
                                         quvex::po::PoMode::Gettext, limits);
  if (!doc) return false;
  for (;;) {
    quvex::po::PoUnitBatch b = (*doc)->read_po_units(7);
    for (auto& u : b.units) out.push_back(std::move(u.unit_id));
    if (b.error) return false;
    if (b.finished || b.units.empty()) return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_with(data, size);
  if (fd < 0) return 0;
  const bool narrow = size > 0 && (data[0] & 1);
  const quvex::po::PoLimits limits = narrow ? quvex::po::PoLimits{64, 512} : quvex::po::PoLimits{};
  quvex::po::PoParser parser("fuzz.po", quvex::FileReader(fd), limits);
  std::vector<quvex::po::PoEntry> fresh;
  bool failed = false;
  for (;;) {
    auto e = parser.next_po_entry();
    if (!e) {
      if (!e.error().is_message()) std::abort();
      failed = true;
      break;
    }
    if (!*e) {
      if (!parser.at_end()) std::abort();
      break;
    }
    if ((*e)->msgid_line == 0) std::abort();
    for (std::size_t i = 1; i < (*e)->msgstr_plural.size(); ++i)
      if ((*e)->msgstr_plural[i - 1].first >= (*e)->msgstr_plural[i].first) std::abort();
    fresh.push_back(std::move(**e));
  }

  int again = memfd_with(data, size);
  if (again < 0) return 0;
  {
    quvex::po::PoParser reused("fuzz.po", quvex::FileReader(dup(again)), limits);
    quvex::po::PoEntry e;
    std::size_t n = 0;
    for (;; ++n) {
      auto got = reused.next_po_entry_into(e);
      if (!got) {
        if (!failed || n != fresh.size()) std::abort();
        break;
      }
      if (!*got) {
        if (failed || n != fresh.size()) std::abort();
        break;
      }
      if (n >= fresh.size() || !(e == fresh[n])) std::abort();
    }
  }

  std::vector<std::string> wide, tight;
  quvex::po::PoLimits log_limits = limits;
  log_limits.generated_ids = {2, 24};
  const bool wide_ok = unit_ids(again, limits, wide);
  const bool tight_ok = unit_ids(again, log_limits, tight);
  close(again);
  if (wide_ok != tight_ok || wide != tight) std::abort();
  std::unordered_set<std::string> seen(wide.begin(), wide.end());
  if (seen.size() != wide.size()) std::abort();
  return 0;
}
