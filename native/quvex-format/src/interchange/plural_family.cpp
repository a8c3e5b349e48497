/*
 * Buffers the units of one plural group, because the fields they share can only be worked out once
 * the forms are together. Adding a member charges it to a running byte budget; closing derives the
 * shared values, checks the enlarged size, then sets them on each member and moves it to the
 * output in arrival order.
 */
#include "interchange/plural_family.hpp"

#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "interchange/unit_markup.hpp"

namespace quvex::interchange {
namespace {

// The digits of a last "[n]" of the unit id (its "unit_id" extension first), else "0".
std::string plural_index_of(const CapturedUnit& u) {
  const std::string* ext = find_in(u.extensions, "unit_id");
  std::string_view t = ext ? std::string_view(*ext) : std::string_view(u.id);
  // Only the last bracket counts: "menu[2][1]" gives "1", while "a[]", "a[x]" and "a[1]x" all give
  // "0".
  auto p = t.rfind('[');
  if (p == std::string_view::npos) return "0";
  std::string_view rest = t.substr(p + 1);
  if (rest.size() < 2 || rest.back() != ']') return "0";
  rest.remove_suffix(1);
  for (char c : rest)
    if (c < '0' || c > '9') return "0";
  return std::string(rest);
}

// The group's location context-groups as a "references" value ("file:line, file"), each read as
// a unit's own are (unit_markup.hpp).
std::string group_references(const ContextElement& group) {
  std::string out;
  for (const ContextChild& c : group.children) {
    if (!c.element) continue;
    const ContextElement& g = *c.element;
    if (!is_location_group(local_name(g.name), find_attribute(g, "purpose"))) continue;
    const auto reference = location_reference(g);
    if (!reference) continue;
    if (!out.empty()) out += ", ";
    out += *reference;
  }
  return out;
}

}  // namespace

InterchangeResult<void> PluralFamily::add(CapturedUnit&& unit) {
  // The sum saturates instead of wrapping, so the comparison below holds for huge sizes. A refused
  // unit stays counted, so later adds fail too.
  total_ = saturating_add(total_, captured_unit_size(unit));
  if (total_ > budget_)
    return err(InterchangeError::message(limit_message("XLIFF plural family exceeds the ", budget_, " retained-data limit")));
  members_.push_back(std::move(unit));
  return {};
}

InterchangeResult<void> PluralFamily::close(std::deque<CapturedUnit>& out, const ContextElement& group) {
  const std::string references = group_references(group);
  std::string msgid = members_.empty() ? std::string() : members_[0].source;
  std::string msgid_plural;
  // The first later member with a nonzero index supplies the plural: of "a[0]", "a[1]" and "a[2]"
  // it is "a[1]". With no such member it stays empty.
  for (std::size_t i = 1; i < members_.size(); ++i)
    if (plural_index_of(members_[i]) != "0") {
      msgid_plural = members_[i].source;
      break;
    }
  std::string key = id_;
  // Without a group id, the first member's id up to its first bracket serves: "menu[0]" gives
  // "menu", and an id without a bracket is taken whole.
  if (key.empty() && !members_.empty()) key = members_[0].id.substr(0, members_[0].id.find('['));
  std::uint64_t total = 0;
  for (const auto& m : members_) total = saturating_add(total, captured_unit_size(m));
  // Each member is charged for its own copy of the shared strings plus 512 bytes: three members
  // and 100 bytes of strings add 3 * 612 = 1836. Checking before the loop means a failure leaves
  // the members and `out` unchanged.
  total = saturating_add(total, saturating_mul(members_.size(),
                                               msgid.size() + msgid_plural.size() + key.size() + references.size() + 512));
  if (total > budget_)
    return err(InterchangeError::message("finalized XLIFF plural family exceeds its retained-data limit"));
  for (auto& m : members_) {
    set_in(m.extensions, "gettext_index", plural_index_of(m));
    set_in(m.extensions, "po_msgid", msgid);
    set_in(m.extensions, "po_msgid_plural", msgid_plural);
    set_in(m.extensions, "po_entry_index", key);
    // After the member's own, as a reading of its markup lists them.
    if (!references.empty()) {
      const std::string* own = find_in(m.extensions, "references");
      // An own "a.c:1" and a group "b.c:2" become "a.c:1, b.c:2". The joined string is complete
      // before set_in changes the map that `own` points into.
      set_in(m.extensions, "references", own && !own->empty() ? *own + ", " + references : references);
    }
    out.push_back(std::move(m));
  }
  members_.clear();
  return {};
}

}  // namespace quvex::interchange
