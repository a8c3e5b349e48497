#include "json/json_reader.hpp"

#include <algorithm>

#include "base/json_string.hpp"
#include "model/record_fields.hpp"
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

// A record kept from an earlier batch, made fresh but for the buffers of the texts a unit sets:
// its id, source, targets' locales and texts, and extensions. The builder leaves most fields as
// a fresh record has them, so each is put back only where it is not.
void recycle(UnitEntry& u) {
  static_assert(fields::kFieldCount<Data> == 11, "every field of Data is put back below");
  Data& d = u.data;
  d.plural.reset();
  d.tags.reset();
  if (!d.meta.is_default()) d.meta = Meta{};
  d.status = TranslationStatus::Unknown;
  d.comments = CommentList{};
  d.previous_context.reset();
  d.next_context.reset();
  for (TargetData& t : d.targets) {
    TargetData fresh;
    fresh.locale = std::move(t.locale);
    fresh.text = std::move(t.text);
    t = std::move(fresh);
  }
}

// Writes `value` over a text only where it differs: a recycled record mostly holds it already.
void set_text(std::string& text, std::string_view value) {
  if (text != value) text.assign(value);
}
void set_text(Text& text, std::string_view value) {
  if (text.shared_text() || text.str() != value) text = value;
}

// Kept between batches: enough records for a default batch, none of their texts past this size.
constexpr std::size_t kKeptRecords = kJsonBatchReserve;
constexpr std::size_t kKeptTextBytes = 1024;
constexpr std::size_t kKeptBytes = 256 * 1024;

void trim_text(std::string& s) {
  if (s.capacity() > kKeptTextBytes) std::string().swap(s);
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
  // The id is made in the record's own buffer.
  const bool plain = (source_root_ ? root_path_texts_ : path_texts_).build(member_, key_, &out.unit_id);
  QUVEX_TRY(ids_.claim(out.unit_id, plain));

  // `out` is a fresh record or a recycled one: the texts below are written over in place.
  Data& d = out.data;
  d.status = TranslationStatus::New;
  d.target.reset();
  std::size_t targets = 0;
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
      TargetData& td = targets < d.targets.size() ? d.targets[targets] : d.targets.emplace_back();
      ++targets;
      td.locale.assign(t.locale);
      td.status = status_of(*value);
      td.text = std::move(*value);
    }
  }
  d.targets.resize(targets);
  // The texts of this unit are handed over, and the record's old buffers written over next time.
  d.source.swap(member_.text);
  if (d.extensions.size() != 2) {
    d.extensions.clear();
    d.extensions.reserve(2);
    d.extensions.emplace_back("input_format", "json_i18n");
    d.extensions.emplace_back("json_path", key_);
  } else {
    set_text(d.extensions[0].first, "input_format");
    set_text(d.extensions[0].second, "json_i18n");
    set_text(d.extensions[1].first, "json_path");
    d.extensions[1].second.edit().swap(key_);
  }
  return true;
}

std::vector<UnitEntry> JsonUnitReader::read_batch(std::size_t batch_size,
                                                  const placeholder::PlaceholderOptions* placeholders) {
  std::vector<UnitEntry> batch;
  batch.reserve(std::min(batch_size, kJsonBatchReserve));
  read_batch_into(batch, batch_size, placeholders);
  return batch;
}

void JsonUnitReader::read_batch_into(std::vector<UnitEntry>& batch, std::size_t batch_size,
                                     const placeholder::PlaceholderOptions* placeholders) {
  std::size_t n = 0;
  BatchBudget budget;
  while (n < batch_size && !budget.full()) {
    if (!source_) break;
    // Built in place; a unit that fails half-way is left out.
    if (n == batch.size())
      batch.emplace_back();
    else
      recycle(batch[n]);
    UnitEntry& unit = batch[n];
    auto got = next_unit(unit);
    if (!got || !*got) {
      if (!got) stored_ = std::move(got).error();
      close();
      break;
    }
    if (placeholders) {
      auto projected = placeholder::apply_placeholder_projection(std::move(unit.data), *placeholders);
      if (!projected) {
        stored_ = JsonError::value(placeholder::placeholder_error_message(projected.error()));
        close();
        break;
      }
      unit.data = std::move(projected).value();
    }
    ++n;
    budget.charge(unit_entry_retained_size(unit.unit_id, unit.data));
  }
  batch.resize(n);
}

void JsonUnitReader::trim_kept_batch(std::vector<UnitEntry>& batch) {
  if (batch.size() > kKeptRecords) batch.resize(kKeptRecords);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    UnitEntry& u = batch[i];
    trim_text(u.unit_id);
    trim_text(u.data.source);
    kept += u.unit_id.capacity() + u.data.source.capacity();
    if (u.data.target) {
      trim_text(*u.data.target);
      kept += u.data.target->capacity();
    }
    for (TargetData& t : u.data.targets) {
      trim_text(t.locale);
      if (t.text) trim_text(*t.text);
      kept += t.locale.capacity() + (t.text ? t.text->capacity() : 0);
    }
    for (auto& [key, value] : u.data.extensions) {
      trim_text(key);
      if (value.capacity() > kKeptTextBytes) value = std::string();
      kept += key.capacity() + value.capacity();
    }
    // Many targets make many texts: the records past the budget go.
    if (kept > kKeptBytes) {
      batch.resize(i + 1);
      break;
    }
  }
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
