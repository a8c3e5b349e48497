/*
 * Reads a ZIP from its end: the end record, or the ZIP64 one it leads to, locates the central
 * directory, and walk passes its entry names to name_rules, which notes the telling ones. If a
 * content types entry was seen, judge_content_types decompresses it and looks for a macro marker
 * before it settles the kind; otherwise the names alone decide. Probe is a template over the
 * source, so bytes in memory and an open file take the same path. Damaged structure gives
 * NotOffice, while broken limits, macros and a second content types entry give Rejected.
 */
#include "detect/archive_probe.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "detect/source.hpp"

namespace quvex::detect {
namespace {

using Outcome = ArchiveProbeOutcome;

// 22 + 65535, since the comment's length is a 16-bit field.
constexpr std::uint64_t kTailSize = 65557;  // end record and the longest archive comment
// Signatures as little-endian numbers: the low bytes 0x50 and 0x4b are "PK" in the input, which is
// why run searches for a "P".
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kCentralHeader = 46;
constexpr std::size_t kLocalHeader = 30;
constexpr std::string_view kContentTypesLower = "[content_types].xml";

// Each byte goes through unsigned char, because a signed char of 0xFF would sign-extend and set
// the high bits too. Reading byte by byte also needs no alignment.
std::uint16_t u16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}
std::uint32_t u32(const char* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

void ascii_lower(char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] + 32);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// What the one-entry reader gives for the content types.
enum class EntryRead { Data, Failed, TooLarge };

// Output of at most `cap` bytes, grown as the data comes so that small entries stay small.
class Output {
 public:
  // Starts at the declared size, raised to 4096 and cut to `cap`: a declared 300 gives 4096 bytes,
  // and a false huge size costs no more than `cap`.
  Output(std::string& buf, std::uint64_t declared, std::uint64_t cap) : buf_(buf), cap_(cap) {
    buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max<std::uint64_t>(declared, 4096))));
  }
  // Room for more; false once `cap` bytes are in.
  bool room() {
    if (produced_ < buf_.size()) return true;
    if (buf_.size() >= cap_) return false;
    // Doubling stops at `cap`, so the last step may be shorter. Growing can move the buffer, so
    // at() has to be asked again after each call.
    buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap_, buf_.size() * 2)));
    return true;
  }
  char* at() { return buf_.data() + produced_; }
  std::size_t free() const { return buf_.size() - produced_; }
  void advance(std::size_t n) { produced_ += n; }
  std::size_t produced() const { return produced_; }
  // Until this cut the buffer's size is the room set aside, not the amount of data.
  void finish() { buf_.resize(produced_); }

 private:
  std::string& buf_;
  std::uint64_t cap_;
  std::size_t produced_ = 0;
};

// Compressed input read from the source in 8 KiB pieces, never past the entry's compressed size.
template <class Src>
class Input {
 public:
  Input(Src& s, std::uint64_t size) : s_(s), left_(size) {}
  // Refills when empty; false on a failed read. `avail` 0 afterwards means the data is used up.
  bool refill() {
    // Waiting bytes are kept, so whoever consumes input must move next_ and lower avail_ itself.
    if (avail_ != 0 || left_ == 0) return true;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf_.size()));
    if (!s_.read(buf_.data(), n).ok()) return false;
    left_ -= n;
    next_ = buf_.data();
    avail_ = n;
    return true;
  }
  bool exhausted() const { return avail_ == 0 && left_ == 0; }
  bool take(char* dst, std::size_t n) {  // exact bytes, for the LZMA header
    // The wanted bytes may span two refills, so they are copied piece by piece.
    while (n > 0) {
      if (!refill() || avail_ == 0) return false;
      std::size_t k = std::min(n, avail_);
      std::memcpy(dst, next_, k);
      next_ += k;
      avail_ -= k;
      dst += k;
      n -= k;
    }
    return true;
  }
  // Public because the codec steps hand these two to their library and store back what it left.
  char* next_ = nullptr;
  std::size_t avail_ = 0;

 private:
  Src& s_;
  std::uint64_t left_;
  std::array<char, DetectFile::kBufferSize> buf_;
};

// One decompression step over the stream state; the codecs share the loop below.
enum class Step { More, End, Failed };

template <class Src, class Codec>
EntryRead pump(Input<Src>& in, Output& out, Codec&& step) {
  for (;;) {
    // Asked before each step, so the decoder has at least one free byte. Since `cap` is one above
    // the allowed size, a full buffer already means too much output.
    if (!out.room()) return EntryRead::TooLarge;
    if (!in.refill()) return EntryRead::Failed;
    // Taken after the refill, so that just the decoder's own progress is compared. Output counts
    // as well as input, because a decoder can still be writing out data it holds after the last
    // input byte is gone.
    std::size_t before_in = in.avail_, before_out = out.free();
    Step r = step();
    if (r == Step::End) return EntryRead::Data;
    if (r == Step::Failed) return EntryRead::Failed;
    // No progress with all input used: the stream is cut short.
    if (in.exhausted() && before_in == in.avail_ && before_out == out.free()) return EntryRead::Failed;
  }
}

template <class Src>
EntryRead inflate_entry(Input<Src>& in, Output& out) {
  z_stream z{};
  // Negative window bits select raw deflate: ZIP entries carry no zlib header or checksum.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return EntryRead::Failed;
  EntryRead r = pump(in, out, [&] {
    z.next_in = reinterpret_cast<Bytef*>(in.next_);
    z.avail_in = static_cast<uInt>(in.avail_);
    z.next_out = reinterpret_cast<Bytef*>(out.at());
    z.avail_out = static_cast<uInt>(out.free());
    int rc = inflate(&z, Z_NO_FLUSH);
    // free() still gives the room before this step: 4096 free and 1000 left over means 3096 bytes
    // written.
    out.advance(out.free() - z.avail_out);
    in.next_ = reinterpret_cast<char*>(z.next_in);
    in.avail_ = z.avail_in;
    if (rc == Z_STREAM_END) return Step::End;
    // Z_BUF_ERROR means that no progress was possible this time, not that the data is damaged;
    // pump decides whether the stream is cut short.
    return (rc == Z_OK || rc == Z_BUF_ERROR) ? Step::More : Step::Failed;
  });
  inflateEnd(&z);
  return r;
}

template <class Src>
EntryRead bunzip_entry(Input<Src>& in, Output& out) {
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return EntryRead::Failed;
  EntryRead r = pump(in, out, [&] {
    b.next_in = in.next_;
    b.avail_in = static_cast<unsigned>(in.avail_);
    b.next_out = out.at();
    b.avail_out = static_cast<unsigned>(out.free());
    int rc = BZ2_bzDecompress(&b);
    out.advance(out.free() - b.avail_out);
    in.next_ = b.next_in;
    in.avail_ = b.avail_in;
    if (rc == BZ_STREAM_END) return Step::End;
    // bzip2 reports a step without progress as BZ_OK, so there is no second code to let through
    // here.
    return rc == BZ_OK ? Step::More : Step::Failed;
  });
  BZ2_bzDecompressEnd(&b);
  return r;
}

// ZIP's LZMA: version (2 bytes), properties size (2 bytes, 5), the 5 property bytes, raw LZMA1.
template <class Src>
EntryRead unlzma_entry(Input<Src>& in, Output& out, bool end_marker, std::uint64_t declared,
                       std::uint64_t cap) {
  char head[9];
  if (!in.take(head, 9) || u16(head + 2) != 5) return EntryRead::Failed;
  unsigned d = static_cast<unsigned char>(head[4]);
  // The byte packs (pb * 5 + lp) * 9 + lc, so values from 225 up cannot occur; 93 unpacks to lc 3,
  // lp 0 and pb 2.
  if (d >= 9 * 5 * 5) return EntryRead::Failed;
  lzma_options_lzma opt{};
  opt.lc = d % 9;
  opt.lp = (d / 9) % 5;
  opt.pb = d / 45;
  // The declared dictionary may be 4 GiB and is allocated up front; the output never exceeds
  // `cap`, so no match can reach further back than that.
  opt.dict_size = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(u32(head + 5), cap)));
  opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // UINT64_MAX tells liblzma that the size is unknown, so the end marker has to finish the stream.
  // With a known size decoding ends there, and the flag above allows a marker even then.
  std::uint64_t size = end_marker ? UINT64_MAX : declared;
  opt.ext_size_low = static_cast<std::uint32_t>(size);
  opt.ext_size_high = static_cast<std::uint32_t>(size >> 32);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&z, filters) != LZMA_OK) {
    lzma_end(&z);
    return EntryRead::Failed;
  }
  EntryRead r = pump(in, out, [&] {
    z.next_in = reinterpret_cast<const std::uint8_t*>(in.next_);
    z.avail_in = in.avail_;
    z.next_out = reinterpret_cast<std::uint8_t*>(out.at());
    z.avail_out = out.free();
    lzma_ret rc = lzma_code(&z, LZMA_RUN);
    out.advance(out.free() - z.avail_out);
    // The pointer leads back into Input's own writable buffer; liblzma merely hands it out as
    // const.
    in.next_ = const_cast<char*>(reinterpret_cast<const char*>(z.next_in));
    in.avail_ = z.avail_in;
    if (rc == LZMA_STREAM_END) return Step::End;
    return (rc == LZMA_OK || rc == LZMA_BUF_ERROR) ? Step::More : Step::Failed;
  });
  lzma_end(&z);
  return r;
}

template <class Src>
class Probe {
 public:
  Probe(Src& s, std::uint64_t length, const ArchiveLimits& limits) : s_(s), length_(length), lim_(limits) {}

  Outcome run() {
    // 22 bytes is an end record without a comment. The check also keeps the subtraction that sets
    // the search limit below from wrapping.
    if (length_ < 22) return Outcome::not_office();
    // Tail and end record: its comment must end exactly at the end of the input.
    std::uint64_t tail_at = length_ < kTailSize ? 0 : length_ - kTailSize;
    std::string tail(static_cast<std::size_t>(length_ - tail_at), '\0');
    if (!s_.seek(tail_at).ok() || !s_.read(tail.data(), tail.size()).ok()) return Outcome::not_office();
    // Backwards from the last place a record fits; memrchr skips to each candidate "P".
    std::size_t p = 0;
    bool found = false;
    // `limit` counts the start positions left to try. A 100-byte tail gives 79, so the last place
    // tried is 78, with exactly 22 bytes from there to the end; this keeps the field reads below
    // in range.
    for (std::size_t limit = tail.size() - 22 + 1; limit > 0;) {
      const void* at = memrchr(tail.data(), 'P', limit);
      if (!at) break;
      p = static_cast<std::size_t>(static_cast<const char*>(at) - tail.data());
      if (u32(&tail[p]) == kEndSig && p + 22 + u16(&tail[p + 20]) == tail.size()) {
        found = true;
        break;
      }
      // The next search ends just before the failed candidate, and a candidate at 0 ends the loop.
      limit = p;
    }
    if (!found) return Outcome::not_office();
    const char* end = &tail[p];
    std::uint64_t e = tail_at + p;
    // Both disk numbers must be 0: split archives are not handled.
    if (u16(end + 4) != 0 || u16(end + 6) != 0) return Outcome::not_office();
    std::uint64_t expected = u16(end + 10);
    std::uint64_t dir_size = u32(end + 12);
    std::uint64_t dir_offset = u32(end + 16);
    std::uint64_t dir_end = e;
    // A field filled with ones says that the real value is in the ZIP64 end record, reached
    // through the 20-byte locator directly before the end record.
    if (expected == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
      if (e < 20) return Outcome::not_office();
      char loc[20];
      if (!s_.seek(e - 20).ok() || !s_.read(loc, 20).ok()) return Outcome::not_office();
      if (u32(loc) != kLocatorSig) {
        // Without a locator a count of 0xFFFF may be a real 65535 entries, so it is kept; a full
        // size or offset cannot be used.
        if (dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) return Outcome::not_office();
      } else {
        std::uint64_t z = u64(loc + 8);
        // The locator must name disk 0 of 1, and the 56-byte record must end at or before the
        // locator. The UINT64_MAX test comes first so that z + 56 cannot wrap.
        if (u32(loc + 4) != 0 || u32(loc + 16) != 1 || z > UINT64_MAX - 56 || z + 56 > e - 20)
          return Outcome::not_office();
        char rec[56];
        if (!s_.seek(z).ok() || !s_.read(rec, 56).ok()) return Outcome::not_office();
        if (u32(rec) != kZip64EndSig || u32(rec + 16) != 0 || u32(rec + 20) != 0) return Outcome::not_office();
        std::uint64_t total = u64(rec + 32);
        if (total > lim_.max_entries) return Outcome::rejected(kTooManyEntries);
        expected = total;
        dir_size = u64(rec + 40);
        dir_offset = u64(rec + 48);
        // In this layout the directory ends where the ZIP64 record begins, not at the end record.
        dir_end = z;
      }
    }
    if (dir_size > lim_.max_directory) return Outcome::rejected(kDirectoryTooLarge);
    if (dir_end < dir_size) return Outcome::not_office();
    // The start is counted back from the end, not taken from the stored offset, so data put before
    // the archive does no harm: an end at 1500 and a size of 300 give 1200 even if the stored
    // offset says 1000.
    dir_start_ = dir_end - dir_size;
    dir_offset_ = dir_offset;
    if (auto stop = walk(dir_end, expected)) return *stop;
    if (!content_types_seen_) {
      if (!name_kind_.empty()) return Outcome::kind(name_kind_);
      return stories_ ? Outcome::kind("idml") : Outcome::not_office();
    }
    return judge_content_types();
  }

 private:
  // The central directory walk with the name rules; an outcome when the walk ends the probe.
  std::optional<Outcome> walk(std::uint64_t dir_end, std::uint64_t expected) {
    if (!s_.seek(dir_start_).ok()) return Outcome::not_office();
    std::uint64_t pos = dir_start_;
    std::uint64_t count = 0;
    std::string name;  // one buffer for every entry
    char h[kCentralHeader];
    while (pos < dir_end) {
      // Counted from the headers met, so the limit holds even if the end record states a smaller
      // number.
      if (++count > lim_.max_entries) return Outcome::rejected(kTooManyEntries);
      if (dir_end - pos < kCentralHeader) return Outcome::not_office();
      if (!s_.read(h, kCentralHeader).ok() || u32(h) != kCentralSig) return Outcome::not_office();
      std::uint64_t name_len = u16(h + 28);
      std::uint64_t skip = static_cast<std::uint64_t>(u16(h + 30)) + u16(h + 32);
      std::uint64_t next = pos + kCentralHeader + name_len + skip;
      // Checked before the name is read, so neither the name nor the skipped extra field and
      // comment can run past the directory.
      if (next > dir_end) return Outcome::not_office();
      name.resize(name_len);
      if (!s_.read(name.data(), name.size()).ok()) return Outcome::not_office();
      if (!name.empty()) {
        if (auto stop = name_rules(name, pos, u32(h + 24))) return stop;
      }
      if (skip != 0 && !s_.skip(skip).ok()) return Outcome::not_office();
      pos = next;
    }
    // The walk must meet exactly as many entries as the end record states.
    if (count != expected) return Outcome::not_office();
    return std::nullopt;
  }

  std::optional<Outcome> name_rules(std::string& name, std::uint64_t header_pos, std::uint32_t size) {
    // Compared before the name is lowercased, so this one match is case-sensitive.
    if (name.size() >= 8 && std::string_view(name).substr(0, 8) == "Stories/") stories_ = true;
    std::string stored;
    // The spelling as stored is needed to compare with the headers read again later. Names of
    // another length cannot match, so they cost no copy.
    if (name.size() == kContentTypesLower.size()) stored = name;
    ascii_lower(name.data(), name.size());
    std::string_view n = name;
    if (n == "vbaproject.bin" || ends_with(n, "/vbaproject.bin")) return Outcome::rejected(kMacroEnabled);
    // The kind does not depend on entry order: docx wins over pptx, and pptx over xlsx. An xlsx
    // name followed by a pptx name gives pptx, while docx followed by pptx stays docx.
    if (n == "word/document.xml") {
      name_kind_ = "docx";
    } else if (n == "ppt/presentation.xml") {
      if (name_kind_ != "docx") name_kind_ = "pptx";
    } else if (n == "xl/workbook.xml") {
      if (name_kind_.empty()) name_kind_ = "xlsx";
    } else if (n == kContentTypesLower) {
      if (content_types_seen_) return Outcome::rejected(kDuplicateContentTypes);
      // 0xFFFFFFFF stands for a size held in the ZIP64 field; read_content_types tests that size
      // once it has it.
      if (size > lim_.max_content_types && size != 0xFFFFFFFF) return Outcome::rejected(kContentTypesTooLarge);
      content_types_seen_ = true;
      content_types_header_ = header_pos;
      content_types_name_ = std::move(stored);
    }
    return std::nullopt;
  }

  Outcome judge_content_types() {
    std::string data;
    switch (read_content_types(data)) {
      case EntryRead::Failed: return Outcome::not_office();
      case EntryRead::TooLarge: return Outcome::rejected(kContentTypesTooLarge);
      case EntryRead::Data: break;
    }
    ascii_lower(data.data(), data.size());
    std::string_view d = data;
    // Tested before name_kind_, so a package with a plain docx name is still refused when its
    // content types declare macros.
    if (d.find("macroenabled") != std::string_view::npos) return Outcome::rejected(kMacroEnabled);
    if (!name_kind_.empty()) return Outcome::kind(name_kind_);
    if (d.find("wordprocessingml.document.main+xml") != std::string_view::npos) return Outcome::kind("docx");
    if (d.find("presentationml.presentation.main+xml") != std::string_view::npos) return Outcome::kind("pptx");
    if (d.find("spreadsheetml.sheet.main+xml") != std::string_view::npos) return Outcome::kind("xlsx");
    return stories_ ? Outcome::kind("idml") : Outcome::not_office();
  }

  // The one-entry reader: the remembered central header again, its ZIP64 values, the local
  // header, then the data decompressed into at most max + 1 bytes with its CRC-32 checked.
  EntryRead read_content_types(std::string& data) {
    char h[kCentralHeader];
    if (!s_.seek(content_types_header_).ok() || !s_.read(h, kCentralHeader).ok()) return EntryRead::Failed;
    std::uint16_t flags = u16(h + 8);
    std::uint16_t method = u16(h + 10);
    std::uint32_t crc = u32(h + 16);
    std::uint64_t csize = u32(h + 20);
    std::uint64_t usize = u32(h + 24);
    std::uint64_t offset = u32(h + 42);
    std::string name(u16(h + 28), '\0');
    std::string extra(u16(h + 30), '\0');
    if (!s_.read(name.data(), name.size()).ok() || !s_.read(extra.data(), extra.size()).ok())
      return EntryRead::Failed;
    // The header is read a second time, so its name is checked against the one the walk kept.
    if (name != content_types_name_) return EntryRead::Failed;
    if (!apply_zip64(extra, usize, csize, offset)) return EntryRead::Failed;
    if ((flags & 0x41) != 0 || method == 99) return EntryRead::Failed;  // traditional or strong encryption, AES
    // Stored, deflate, bzip2 and LZMA.
    if (method != 0 && method != 8 && method != 12 && method != 14) return EntryRead::Failed;
    // One byte above the limit, so that reaching `cap` proves the entry too large without
    // decompressing the rest.
    const std::uint64_t cap = lim_.max_content_types + 1;
    if (usize >= cap) return EntryRead::TooLarge;
    // Data before the archive (a stub) shifts every offset by the same amount.
    if (dir_offset_ > dir_start_) return EntryRead::Failed;
    // With the directory found at 1200 and stated at 1000 the shift is 200, and a local header
    // stated at 50 is read at 250.
    std::uint64_t shift = dir_start_ - dir_offset_;
    if (offset > UINT64_MAX - shift) return EntryRead::Failed;
    char lh[kLocalHeader];
    if (!s_.seek(offset + shift).ok() || !s_.read(lh, kLocalHeader).ok() || u32(lh) != kLocalSig)
      return EntryRead::Failed;
    std::string local_name(u16(lh + 26), '\0');
    if (!s_.read(local_name.data(), local_name.size()).ok() || local_name != name) return EntryRead::Failed;
    // The local extra field can differ in length from the central one, so its own length is used
    // to reach the data.
    if (!s_.skip(u16(lh + 28)).ok()) return EntryRead::Failed;
    // The compressed data must fit in what is left of the input; the min keeps the subtraction
    // from wrapping if the position is past the end.
    if (csize > length_ - std::min(length_, s_.position())) return EntryRead::Failed;

    Input<Src> in(s_, csize);
    Output out(data, usize, cap);
    EntryRead r;
    switch (method) {
      case 0: {
        r = EntryRead::Data;
        // Stored data is copied as it comes, in pieces bounded by both the waiting input and the
        // free output. An empty entry skips the loop and yields no bytes.
        while (!in.exhausted() && r == EntryRead::Data) {
          if (!out.room()) {
            r = EntryRead::TooLarge;
          } else if (!in.refill()) {
            r = EntryRead::Failed;
          } else {
            std::size_t k = std::min(in.avail_, out.free());
            std::memcpy(out.at(), in.next_, k);
            out.advance(k);
            in.next_ += k;
            in.avail_ -= k;
          }
        }
        if (r == EntryRead::Data && out.produced() >= cap) r = EntryRead::TooLarge;
        break;
      }
      case 8: r = inflate_entry(in, out); break;
      case 12: r = bunzip_entry(in, out); break;
      // For LZMA, flag bit 1 says that the stream closes with an end marker.
      default: r = unlzma_entry(in, out, (flags & 0x02) != 0, usize, cap); break;
    }
    // A decoder may end its stream in the very step that fills the buffer to `cap`, and pump then
    // returns Data without asking for room again.
    if (r == EntryRead::Data && out.produced() >= cap) r = EntryRead::TooLarge;
    if (r != EntryRead::Data) return r;
    out.finish();
    // Has to follow finish, since before it data.size() is the buffer's size and not the number of
    // bytes produced.
    if (data.size() != usize) return EntryRead::Failed;
    uLong sum = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    return sum == crc ? EntryRead::Data : EntryRead::Failed;
  }

  // The ZIP64 extended field takes the place of each 32-bit field that holds 0xFFFFFFFF.
  static bool apply_zip64(std::string_view extra, std::uint64_t& usize, std::uint64_t& csize,
                          std::uint64_t& offset) {
    bool need = usize == 0xFFFFFFFF || csize == 0xFFFFFFFF || offset == 0xFFFFFFFF;
    if (!need) return true;
    for (std::size_t i = 0; i + 4 <= extra.size();) {
      std::uint16_t id = u16(&extra[i]);
      std::size_t len = u16(&extra[i + 2]);
      // A field that claims more bytes than the extra data holds fails the entry.
      if (i + 4 + len > extra.size()) return false;
      if (id == 0x0001) {
        std::string_view f = extra.substr(i + 4, len);
        std::size_t at = 0;
        // The field lists just the values whose 32-bit form is full, in this fixed order. If csize
        // and offset are full and usize is not, csize is at byte 0 and offset at byte 8.
        for (std::uint64_t* v : {&usize, &csize, &offset}) {
          if (*v != 0xFFFFFFFF) continue;
          if (at + 8 > f.size()) return false;
          *v = u64(&f[at]);
          at += 8;
        }
        return true;
      }
      i += 4 + len;
    }
    // A full field without a ZIP64 entry to replace it has no usable value.
    return false;
  }

  Src& s_;
  std::uint64_t length_;
  const ArchiveLimits& lim_;
  std::uint64_t dir_start_ = 0;
  // The offset as stated in the end record; its distance from dir_start_ is the shift for local
  // headers.
  std::uint64_t dir_offset_ = 0;
  // Views string literals, so an Outcome made from it stays valid after the Probe is gone.
  std::string_view name_kind_;
  bool stories_ = false;
  bool content_types_seen_ = false;
  std::uint64_t content_types_header_ = 0;
  std::string content_types_name_;
};

}  // namespace

ArchiveProbeOutcome probe_archive_bytes(std::string_view data) {
  SpanSource s(data);
  return Probe<SpanSource>(s, data.size(), kArchiveLimits).run();
}

ArchiveProbeOutcome probe_archive_file(std::string_view path) {
  auto opened = DetectFile::open(path);
  // Failing to open the file or to find its length is reported as NotOffice, not as an error of
  // its own.
  if (!opened) return Outcome::not_office();
  DetectFile f = std::move(opened).value();
  // This leaves the position at the end, which does not matter because run seeks before it reads.
  auto length = f.seek_end();
  if (!length) return Outcome::not_office();
  return Probe<DetectFile>(f, *length, kArchiveLimits).run();
}

}  // namespace quvex::detect
