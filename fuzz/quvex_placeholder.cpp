// Detection, canonicalization and reform over arbitrary bytes and options.
// Input: two option bytes, then up to three texts separated by 0xFF bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "placeholder/placeholder.hpp"
#include "placeholder/scan.hpp"

using namespace quvex::placeholder;

namespace {

// The input becomes options and three texts, and the first text goes through each scan twice: by a
// context kept from one position to the next, and by a fresh walk. Any difference aborts.
// Detection is then compared with its span form, checked against the limits and canonicalized; the
// second and third texts serve only the reform at the end. Errors are valid results, but where two
// ways are compared both must report the same one.
void check(bool ok) {
  if (!ok) std::abort();
}

// Occurrences must be non-empty, in text order and without overlap, though one may start where the
// last ended. A key without a span must start with '@'; a key with a span must equal the spanned
// text unless it starts with '@'.
void check_occurrences(std::string_view text, const std::vector<PlaceholderOccurrence>& occ,
                       const PlaceholderOptions& o) {
  check(occ.size() <= o.max_occurrences);
  std::uint64_t last_end = 0;
  for (const PlaceholderOccurrence& p : occ) {
    check(p.start >= last_end && p.start < p.end && p.end <= text.size());
    check(p.end - p.start <= o.max_placeholder_bytes);
    check(p.text == text.substr(p.start, p.end - p.start));
    check(!p.key.empty());
    if (p.key_span) {
      check(p.key_span->first >= p.start && p.key_span->first <= p.key_span->second &&
            p.key_span->second <= p.end);
      if (p.key[0] != '@') check(p.key == text.substr(p.key_span->first, p.key_span->second - p.key_span->first));
    } else {
      check(p.key[0] == '@');
    }
    last_end = p.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  PlaceholderOptions o;
  const std::uint8_t a = data[0], b = data[1];
  if (a & 0x80) {
    o.auto_detect = true;
    if (a & 0x40) o.disabled.push_back(static_cast<PlaceholderSyntax>(b % kSyntaxCount));
  } else {
    // Up to three explicit syntaxes, one of them possibly disabled too.
    o.enabled.push_back(static_cast<PlaceholderSyntax>(a % kSyntaxCount));
    o.enabled.push_back(static_cast<PlaceholderSyntax>(b % kSyntaxCount));
    o.enabled.push_back(static_cast<PlaceholderSyntax>((a + 3u * b) % kSyntaxCount));
    // Puts one syntax in both lists, so that detection meets the conflict.
    if (a & 0x40) o.disabled.push_back(o.enabled[1]);
  }
  // With b = 0x45 this allows 1 + 5 * 8 = 41 bytes per placeholder, and max_occurrences becomes 1
  // + 17 = 18. Small limits let short inputs reach the limit errors.
  o.max_placeholder_bytes = 1 + (b & 0x3F) * 8;
  o.max_nesting = 1 + (a & 0x7);
  o.max_occurrences = 1 + (b >> 2);
  if (a & 0x20) o.max_input_bytes = 64 + (b & 0x1F) * 4;

  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string_view texts[3];
  for (int i = 0; i < 3; ++i) {
    // The third text keeps any further 0xFF bytes: a, FF, b, FF, c, FF, d gives a, b and c FF d.
    // Without a separator the later texts are empty.
    std::size_t cut = i < 2 ? rest.find('\xff') : std::string_view::npos;
    texts[i] = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }

  // Reused bracket walks answer as fresh ones, for braces and parentheses.
  for (char open : {'{', '('}) {
    const char close = open == '{' ? '}' : ')';
    scan::Context ctx(texts[0], o);
    for (std::size_t p = 0; p < texts[0].size(); ++p) {
      if (texts[0][p] != open) continue;
      auto got = ctx.bracket_walk(p, open, close);
      auto want = scan::bracket_walk_once(texts[0], p, open, close, o);
      check(got.ok() == want.ok());
      if (!got.ok()) {
        check(got.error() == want.error());
        // What a context answers after a failure is not compared.
        break;
      }
      check(got.value() == want.value());
    }
  }

  // Message walks that reuse earlier ones answer as fresh ones, tried at each brace in order.
  for (bool java : {false, true}) {
    scan::Context ctx(texts[0], o);
    for (std::size_t p = 0; p < texts[0].size(); ++p) {
      if (texts[0][p] != '{') continue;
      const std::size_t got = ctx.message_walk(p, java);
      auto want = scan::message_walk_once(texts[0], p, java, o);
      // A failed walk returns kFailed and leaves its reason in ctx.error().
      check((got != scan::Context::kFailed) == want.ok());
      if (!want.ok()) {
        check(ctx.error() == want.error());
        break;
      }
      check(got == want.value());
    }
  }

  // The sweep for the keys of Python's "%(" answers as a fresh walk from each, in order.
  {
    const std::string_view t = texts[0];
    scan::Context ctx(t, o);
    for (std::size_t p = 1; p < t.size(); ++p) {
      if (t[p] != '(' || t[p - 1] != '%') continue;
      std::size_t want = scan::npos, depth = 0;
      bool too_large = false;
      for (std::size_t k = p; k < t.size(); ++k) {
        // The distance is tested before the character, so with a limit of 9 a ')' at p + 9 still
        // closes, while reaching p + 10 fails. A text that ends sooner leaves npos.
        if (k - p > o.max_placeholder_bytes) {
          too_large = true;
          break;
        }
        if (t[k] == '(') ++depth;
        if (t[k] == ')' && --depth == 0) {
          want = k;
          break;
        }
      }
      const std::size_t got = ctx.key_paren_close(p);
      if (too_large) {
        check(got == scan::Context::kFailed &&
              ctx.error() == PlaceholderError::placeholder_too_large(p, o.max_placeholder_bytes));
        break;
      }
      check(got == want);
    }
  }

  auto occ = detect_text_placeholders(texts[0], o);
  // The spans give the same records, or the same error.
  {
    static std::vector<OccurrenceSpan> spans;  // kept, as the host keeps its list
    auto n = detect_placeholder_spans(texts[0], o, spans);
    check(n.ok() == occ.ok());
    if (n.ok()) {
      // The list may still hold the previous input's spans on entry, so this also checks that the
      // call replaces them.
      check(n.value() == spans.size() && spans.size() == occ.value().size());
      SpanKeys keys(texts[0]);
      for (std::size_t i = 0; i < spans.size(); ++i)
        check(keys.occurrence(spans[i]) == occ.value()[i]);
    } else {
      check(n.error() == occ.error());
    }
  }
  if (occ.ok()) {
    check_occurrences(texts[0], occ.value(), o);
    CanonicalForm form = placeholder_signature(texts[0], occ.value());
    check(form.signature.rfind("v1|", 0) == 0);
    auto again = canonicalize_text_placeholders(texts[0], o);
    check(again.ok() && again->signature == form.signature);
  } else {
    check(!placeholder_error_message(occ.error()).empty());
  }
  auto reformed = reform_text_placeholders(texts[0], texts[1], texts[2], o);
  if (reformed.ok()) {
    check(reformed->text.size() <= o.max_input_bytes);
    // A reform that reports no change must hand back the second text byte for byte.
    if (!reformed->changed) check(reformed->text == texts[1]);
  }
  return 0;
}
