/*
 * Collects contexts, notes, properties and source references from a retained unit element, and the
 * header properties that come before the first unit. For a unit, a recursive walk keeps at most
 * one field open, feeds it the text met at any depth and stores it on closing. Location groups
 * then add a reference built from the fields stored since the group began. Header properties
 * arrive as separate start, text and end calls instead, and take() hands over the result or the
 * error that stopped the capture.
 */
#include "interchange/unit_markup.hpp"

#include <algorithm>
#include <utility>

#include "interchange/gettext_markup.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange {

bool is_unit_element(std::string_view local) { return local == "unit" || local == "segment" || local == "trans-unit"; }

const MarkupElement* markup_element(std::string_view local) {
  using K = MarkupField::Kind;
  // Static, because callers get a pointer into the table.
  static constexpr std::pair<std::string_view, MarkupElement> kElements[] = {
      {"context", {K::Context, "context-type", {}}},
      {"note", {K::Note, "from", {}}},
      {"prop", {K::Prop, "type", "prop-type"}},
  };
  for (const auto& [name, element] : kElements)
    if (name == local) return &element;
  return nullptr;
}

// The first `sourcefile` and first `linenumber` win, in either order: "src/a.c" and "12" give
// "src/a.c:12". With no line, or an empty one, the reference is the file alone, and without a file
// nothing is added.
void add_location_field(std::vector<MarkupField>& fields, std::size_t first) {
  const std::string *file = nullptr, *line = nullptr;
  for (std::size_t i = first; i < fields.size(); ++i) {
    const MarkupField& f = fields[i];
    if (f.kind != MarkupField::Kind::Context) continue;
    if (!file && f.key == "sourcefile") file = &f.text;
    if (!line && f.key == "linenumber") line = &f.text;
  }
  if (!file) return;
  // Copied before the push_back below, which can reallocate `fields` and leave both pointers
  // dangling.
  std::string text = *file;
  if (line && !line->empty()) {
    text += ':';
    text += *line;
  }
  fields.push_back(MarkupField{MarkupField::Kind::Location, {}, std::move(text)});
}

// Reads only the group's direct `context` children, into a temporary list, so that the file and
// line are chosen by the same rule as in the walk.
std::optional<std::string> location_reference(const ContextElement& group) {
  std::vector<MarkupField> fields;
  for (const ContextChild& k : group.children)
    if (k.element && local_name(k.element->name) == "context") {
      const std::string* type = find_attribute(*k.element, "context-type");
      fields.push_back(MarkupField{MarkupField::Kind::Context, type ? *type : std::string(),
                                   element_text_content(*k.element)});
    }
  add_location_field(fields, 0);
  if (fields.empty() || fields.back().kind != MarkupField::Kind::Location) return std::nullopt;
  return std::move(fields.back().text);
}

bool is_used_header_key(std::string_view key) {
  namespace m = gettext_markup;
  auto used = [&](const m::HeaderField& f) { return key == f.key || m::is_normalized(key, f.type); };
  if (used(m::kMetadataJson)) return true;
  for (const m::HeaderField& f : m::kHeaderLists)
    if (used(f)) return true;
  return false;
}

namespace {

// A value as a reading of the fragment gives it back: the fragment keeps tab, LF and CR raw,
// and attribute-value normalisation makes each a space (CR LF one space).
std::string reread_value(const std::string* v) {
  if (!v) return {};
  std::string out = *v;
  if (out.find_first_of("\t\n\r") == std::string::npos) return out;
  // Compacts in place; the write index cannot pass the read index. "a\r\nb\tc" shrinks from 6
  // bytes to the 5 of "a b c".
  std::size_t w = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') ++i;
    out[w++] = (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  }
  out.resize(w);
  return out;
}

class MarkupWalk {
 public:
  explicit MarkupWalk(UnitMarkup& out) : out_(out) {}

  void element(const ContextElement& e) {
    const std::string_view local = local_name(e.name);
    if (is_unit_element(local)) {
      const std::string* restype = find_attribute(e, "restype");
      out_.domain_header = restype && *restype == gettext_markup::kDomainHeaderRestype;
    }
    const bool opened = !open_ && open(e, local);
    // Written without children, the element reads back as an empty-element tag: no end tag.
    if (e.children.empty()) {
      // Closes only what this call opened: an empty element inside an open field must leave that
      // field open.
      if (opened) close();
      return;
    }
    // The attribute is looked for only on a context-group: most elements have children.
    const bool location = !open_ && local == "context-group" && is_location_group(local, find_attribute(e, "purpose"));
    // Marks where the group's own fields start, so a file or line from an earlier group is not
    // picked up.
    const std::size_t first = out_.fields.size();
    for (const ContextChild& c : e.children) {
      if (c.element)
        element(*c.element);
      else if (open_)
        open_->text += c.text;
    }
    // Tested by name, not by which call opened the field: a note nested in an open note ends the
    // outer one, and the outer note's remaining text is not collected.
    if (open_ && local == open_element_) close();
    if (location) add_location_field(out_.fields, first);
  }

 private:
  bool open(const ContextElement& e, std::string_view local) {
    const MarkupElement* m = markup_element(local);
    if (!m) return false;
    const std::string* key = find_attribute(e, m->key);
    if (!key && !m->fallback.empty()) key = find_attribute(e, m->fallback);
    open_.emplace(MarkupField{m->kind, reread_value(key), {}});
    // A view into the element's name, so the unit must outlive the walk.
    open_element_ = local;
    return true;
  }

  void close() {
    out_.fields.push_back(std::move(*open_));
    open_.reset();
  }

  UnitMarkup& out_;
  std::optional<MarkupField> open_;
  std::string_view open_element_;
};

}  // namespace

void capture_unit_markup(const ContextElement& unit, UnitMarkup& out) { MarkupWalk(out).element(unit); }

void HeaderPropCapture::start_tag(std::string_view name, const ContextElement& element) {
  if (!active_) return;
  const std::string_view local = local_name(name);
  // Ends the capture even with a property open; that property is not stored, while the finished
  // ones stay for take().
  if (is_unit_element(local)) {
    active_ = false;
    return;
  }
  if (local != "prop" || open_) return;
  // `prop-type` is preferred here, the reverse of the unit walk, which looks at `type` first.
  const std::string* n = find_attribute(element, "prop-type");
  if (!n) n = find_attribute(element, "type");
  std::string key = gettext_markup::normalize_property_key(n ? std::string_view(*n) : std::string_view());
  // An unused property is opened all the same, so that its end tag is matched to it, but its text
  // is neither stored nor counted.
  const bool kept = is_used_header_key(key);
  open_.emplace(Open{std::move(key), {}, kept});
}

void HeaderPropCapture::end_tag(std::string_view name) {
  if (!active_ || !open_ || local_name(name) != "prop") return;
  // A later property of the same name replaces the earlier one.
  if (open_->kept) props_.insert_or_assign(std::move(open_->name), std::move(open_->text));
  open_.reset();
}

void HeaderPropCapture::text(std::string_view decoded) {
  if (!active_ || !open_ || !open_->kept) return;
  // The limit holds for each property's text, not for their sum. Comparing with the room left
  // avoids an overflowing sum: with a limit of 10 and 7 held, a piece of 4 exceeds the 3 left and
  // fails.
  if (decoded.size() > property_bytes_ - std::min<std::uint64_t>(open_->text.size(), property_bytes_)) {
    error_ = InterchangeError::message(header_property_budget_message(property_bytes_));
    active_ = false;
    return;
  }
  open_->text += decoded;
}

// Moves the result out, so it is meant to be called once.
InterchangeResult<HeaderProps> HeaderPropCapture::take() {
  if (error_) return err(std::move(*error_));
  return std::move(props_);
}

std::string header_property_budget_message(std::uint64_t limit) {
  return limit_message("XLIFF header property exceeds ", limit);
}

}  // namespace quvex::interchange
