#include "json/json_reader.hpp"

#include <algorithm>

#include "base/json_string.hpp"
#include "model/retained_size.hpp"
#include "placeholder/projection.hpp"

namespace quvex::json {

namespace {

JsonResult<JsonTargetIndex> read_target(const JsonTargetSpec& spec, const TargetIndexLimits& limits) {
  auto doc = JsonResourceFile::open(spec.path);
  if (!doc) return err(std::move(doc).error());
  JsonTargetIndex index(limits);
  JsonMember m;
  std::string key;
  MemberPathTexts texts(spec.root ? 1 : 0);
  for (;;) {
    auto more = doc->next_string_member(m);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    if (spec.root && !member_under_root(m, *spec.root)) continue;
    texts.build(m, key, nullptr);
    QUVEX_TRY(index.insert(key, m.text));
  }
  return index;
}

TranslationStatus status_of(const std::optional<std::string>& value) {
  return value && !value->empty() ? TranslationStatus::Translated : TranslationStatus::New;
}

}  // namespace

bool member_under_root(const JsonMember& m, std::string_view root) {
  return m.parents.empty() ? m.name == root : m.parents[0] == root;
}

bool MemberPathTexts::build(const JsonMember& m, std::string& key, std::string* id) {
  if (skip_ > m.parents.size()) {
    // Only the member named by the root itself loses more names than its parents.
    key.assign("[]");
    if (id) id->clear();
    return false;
  }
  if (m.parents_version != version_ || version_ == 0) {
    key_prefix_.assign(1, '[');
    id_prefix_.clear();
    prefix_plain_ = true;
    for (std::size_t i = skip_; i < m.parents.size(); ++i) {
      append_json_string(key_prefix_, m.parents[i]);
      key_prefix_ += ',';
      id_prefix_ += m.parents[i];
      id_prefix_ += '.';
      prefix_plain_ = prefix_plain_ && m.parents[i].find('.') == std::string::npos;
    }
    version_ = m.parents_version;
  }
  key.assign(key_prefix_);
  append_json_string(key, m.name);
  key += ']';
  if (id) {
    id->assign(id_prefix_);
    *id += m.name;
  }
  return prefix_plain_ && m.name.find('.') == std::string::npos;
}

JsonResult<JsonUnitReader> JsonUnitReader::open(const std::string& path, JsonReaderOptions options) {
  JsonUnitReader r;
  r.targets_.reserve(options.targets.size());
  for (const JsonTargetSpec& spec : options.targets) {
    auto index = read_target(spec, options.index_limits);
    if (!index) return err(std::move(index).error());
    r.targets_.push_back(Target{spec.locale, std::move(*index)});
  }
  auto source = JsonResourceFile::open(path);
  if (!source) return err(std::move(source).error());
  r.source_.emplace(std::move(*source));
  r.source_root_ = std::move(options.source_root);
  r.selected_target_ = std::move(options.selected_target);
  r.id_limits_ = options.unit_id_limits;
  r.ids_ = JsonUnitIds(r.id_limits_);
  return r;
}

JsonResult<bool> JsonUnitReader::next_unit(UnitEntry& out) {
  for (;;) {
    auto more = source_->next_string_member(member_);
    if (!more) return err(std::move(more).error());
    if (!*more) return false;
    if (!source_root_ || member_under_root(member_, *source_root_)) break;
  }
  const bool plain = (source_root_ ? root_path_texts_ : path_texts_).build(member_, key_, &id_);
  QUVEX_TRY(ids_.claim(id_, plain));

  Data& d = out.data;
  d.status = TranslationStatus::New;
  if (selected_target_) {
    auto last = std::find_if(targets_.rbegin(), targets_.rend(),
                             [&](const Target& t) { return t.locale == *selected_target_; });
    if (last != targets_.rend()) {
      auto value = last->index.lookup(key_);
      if (!value) return err(std::move(value).error());
      d.status = status_of(*value);
      d.target = std::move(*value);
    }
  } else {
    for (Target& t : targets_) {
      if (t.locale.empty()) continue;
      auto value = t.index.lookup(key_);
      if (!value) return err(std::move(value).error());
      TargetData& td = d.targets.emplace_back();
      td.locale = t.locale;
      td.status = status_of(*value);
      td.text = std::move(*value);
    }
  }
  d.source = std::move(member_.text);
  d.extensions.reserve(2);
  d.extensions.emplace_back("input_format", "json_i18n");
  d.extensions.emplace_back("json_path", key_);
  out.unit_id = id_;
  return true;
}

std::vector<UnitEntry> JsonUnitReader::read_batch(std::size_t batch_size,
                                                  const placeholder::PlaceholderOptions* placeholders) {
  std::vector<UnitEntry> batch;
  batch.reserve(std::min(batch_size, kJsonBatchReserve));
  BatchBudget budget;
  while (batch.size() < batch_size && !budget.full()) {
    if (!source_) break;
    // Built in place; a unit that fails half-way is taken out again.
    UnitEntry& unit = batch.emplace_back();
    auto got = next_unit(unit);
    if (!got || !*got) {
      batch.pop_back();
      if (!got) stored_ = std::move(got).error();
      close();
      break;
    }
    if (placeholders) {
      auto projected = placeholder::apply_placeholder_projection(std::move(unit.data), *placeholders);
      if (!projected) {
        batch.pop_back();
        stored_ = JsonError::value(placeholder::placeholder_error_message(projected.error()));
        close();
        break;
      }
      unit.data = std::move(projected).value();
    }
    budget.charge(unit_entry_retained_size(unit.unit_id, unit.data));
  }
  return batch;
}

std::optional<JsonError> JsonUnitReader::take_stored_error() {
  std::optional<JsonError> e = std::move(stored_);
  stored_.reset();
  return e;
}

void JsonUnitReader::close() {
  source_.reset();
  targets_.clear();
  targets_.shrink_to_fit();
  ids_ = JsonUnitIds(id_limits_);
}

}  // namespace quvex::json
