// Tokenizes arbitrary bytes twice, from one span and in small chunks, and requires the same
// events; the events of an accepted document cover the input exactly. Every event also goes
// through the decode and check table, the context stack, the attribute cursor and look-ups.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "interchange/unit_input.hpp"
#include "xml/input.hpp"
#include "xml/reader_helpers.hpp"
#include "xml/tokenizer.hpp"

namespace {

using namespace quvex::interchange;
using namespace quvex::xml;

// Drives the tokenizer through two byte sources and turns its events and errors into a text dump,
// which must be the same for both. The source below hands out short copies, so tokens can cross
// refills; the other is a SpanSource over the whole input. Only the first run also feeds the
// helpers, which add nothing to the dump. Offsets are checked in both runs, but the check that
// events join up stops at the first error.
class Chunked final : public ByteSource {
 public:
  Chunked(std::string_view b, std::size_t chunk) : b_(b), chunk_(chunk) {}
  // Returns at least want bytes unless fewer remain, since substr clips at the end. Each call
  // overwrites copy_, so an earlier view must not be used after it.
  quvex::IoResult<std::string_view> fill(std::size_t want) override {
    copy_.assign(b_.substr(pos_, std::max(want, chunk_)));
    return std::string_view(copy_);
  }
  void consume(std::size_t n) override { pos_ += n; }
  std::uint64_t remaining() const override { return b_.size() - pos_; }

 private:
  std::string_view b_;
  std::size_t chunk_, pos_ = 0;
  std::string copy_;
};

std::string run(ByteSource& src, std::size_t size, bool exercise) {
  Tokenizer tok(src);
  ContextStack stack({.retained_bytes = 1 << 20, .nesting = 64});
  std::string dump;
  std::uint64_t expect = 0;
  bool clean = true;
  for (int i = 0; i < 100000; ++i) {
    auto ev = tok.next();
    if (!ev) {
      dump += "!" + ev.error().text() + "\n";
      clean = false;
      continue;
    }
    // A byte order mark belongs to no event, so the first event starts after it.
    if (i == 0) expect = tok.bom_length();
    if (clean && ev->offset != expect) std::abort();
    if (ev->kind != EventKind::Eof && ev->raw.size() != tok.offset() - ev->offset) std::abort();
    expect = tok.offset();
    dump += std::string(event_kind_name(ev->kind)) + std::to_string(ev->offset) + ":" + std::string(ev->name) + "|" +
            std::string(ev->data) + "\n";
    if (ev->kind == EventKind::Eof) {
      if (clean && ev->offset != size) std::abort();
      break;
    }
    if (!exercise) continue;
    std::string scratch;
    (void)event_text(*ev, tok.decoder(), true, scratch);
    switch (ev->kind) {
      case EventKind::StartTag:
      case EventKind::EmptyTag: {
        (void)check_tag_strict(*ev, tok.decoder());
        (void)find_xml_attribute(ev->data, "state", tok.decoder());
        (void)has_unlisted_attribute(ev->data, {});
        // An empty tag has no end tag to pop it later, so its element goes at once if the push
        // succeeded.
        if (stack.push(*ev, tok.decoder()).ok() && ev->kind == EventKind::EmptyTag) stack.pop();
        break;
      }
      case EventKind::EndTag:
        if (!stack.empty()) {
          // The last element on the stack is serialized to check that element_xml_size gives the
          // exact length.
          if (stack.depth() == 1) {
            ContextElement e = stack.take_top();
            std::string out;
            write_element_xml(e, out);
            if (out.size() != element_xml_size(e)) std::abort();
          } else {
            stack.pop();
          }
        }
        break;
      case EventKind::Text:
      case EventKind::Reference:
      case EventKind::CData: {
        auto t = event_text(*ev, tok.decoder(), false, scratch);
        if (t) (void)stack.retain_text(*t);
        break;
      }
      default: break;
    }
  }
  return dump;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SpanSource whole(bytes);
  std::string a = run(whole, size, true);
  // Chunks are 1 to 7 bytes: a leading '<' is 60, and 60 % 7 = 4, so 5.
  Chunked small(bytes, 1 + (size ? data[0] % 7 : 0));
  std::string b = run(small, size, false);
  if (a != b) std::abort();
  return 0;
}
