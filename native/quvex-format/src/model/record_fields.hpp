// The field list of each record, written once: its member, its host attribute name and its
// document keyword, in the record's own order (the order of the host constructors' positional
// arguments and of the document's blocks). The host builders, the host readers, the document
// writer and the document parser walk these lists; what a field is (text, integer, map, nested
// record, ...) follows from its member's type. Everything here is constexpr and inlines away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "model/records.hpp"

namespace quvex::fields {

enum Flag : std::uint8_t {
  kRequired = 1,   // always written, even at its default; the document parser requires it
  kKey = 2,        // not an attribute: the key of the host dict / the label of the document block
  kReadFirst = 4,  // read from the host before the record's other fields
  kBuildLate = 8,  // built as a host object after the record's other nested objects
};

template <class R, class M>
struct Field {
  using record_type = R;
  using value_type = M;

  M R::*member;
  std::string_view host;  // attribute name of the host object
  std::string_view doc;   // keyword in the document
  std::uint8_t flags = 0;

  constexpr bool has(Flag f) const { return (flags & f) != 0; }
  constexpr M& of(R& r) const { return r.*member; }
  constexpr const M& of(const R& r) const { return r.*member; }
};

template <class R, class M>
constexpr Field<R, M> field(M R::*member, std::string_view name, std::uint8_t flags = 0) {
  return {member, name, name, flags};
}
template <class R, class M>
constexpr Field<R, M> field(M R::*member, std::string_view host, std::string_view doc, std::uint8_t flags = 0) {
  return {member, host, doc, flags};
}

// One specialisation per record: `fields`, a tuple of Field in the record's order.
template <class R>
struct Record;

template <class T>
concept Described = requires { Record<T>::fields; };

template <>
struct Record<TextPart> {
  static constexpr auto fields = std::tuple{field(&TextPart::value, "value", "text", kRequired)};
};

template <>
struct Record<CodePart> {
  static constexpr auto fields = std::tuple{field(&CodePart::ref, "ref", "code", kRequired)};
};

template <>
struct Record<TieData> {
  static constexpr auto fields = std::tuple{
      field(&TieData::id, "id", kRequired),
      field(&TieData::type, "type", kRequired),
      field(&TieData::attributes, "attributes", "attribute"),
      field(&TieData::attribute_data, "attribute_data"),
      field(&TieData::position, "position"),
      field(&TieData::order, "order"),
      field(&TieData::pair_id, "pair_id"),
      field(&TieData::original_name, "original_name"),
      field(&TieData::original_text, "original_text"),
  };
};

template <>
struct Record<Tags> {
  static constexpr auto fields = std::tuple{
      field(&Tags::source_tag_map, "source_tag_map", "source_tag"),
      field(&Tags::target_tag_map, "target_tag_map", "target_tag"),
      field(&Tags::source_parts, "source_parts"),
      field(&Tags::target_parts, "target_parts"),
  };
};

template <>
struct Record<TargetTags> {
  static constexpr auto fields = std::tuple{
      field(&TargetTags::tag_map, "tag_map", "tag"),
      field(&TargetTags::parts, "parts"),
  };
};

template <>
struct Record<Meta> {
  static constexpr auto fields = std::tuple{
      field(&Meta::usage_count, "usage_count"),
      field(&Meta::last_used, "last_used"),
      field(&Meta::first_used, "first_used"),
      field(&Meta::created, "created"),
      field(&Meta::updated, "updated"),
      field(&Meta::max_length, "max_length"),
      field(&Meta::min_length, "min_length"),
      field(&Meta::extensions, "extensions", "extension"),
  };
};

template <>
struct Record<Plural> {
  static constexpr auto fields = std::tuple{
      field(&Plural::variant, "variant", kRequired),
      field(&Plural::count, "count"),
      field(&Plural::category, "category", kReadFirst),
      field(&Plural::extensions, "extensions", "extension"),
  };
};

template <>
struct Record<Origin> {
  static constexpr auto fields = std::tuple{
      field(&Origin::system, "system"),
      field(&Origin::project, "project"),
      field(&Origin::creator_id, "creator_id"),
      field(&Origin::extensions, "extensions", "extension"),
  };
};

template <>
struct Record<Comment> {
  static constexpr auto fields = std::tuple{
      field(&Comment::context, "context", kRequired),
      field(&Comment::timestamp, "timestamp"),
      field(&Comment::origin, "origin"),
      field(&Comment::context_key, "context_key"),
      field(&Comment::extensions, "extensions", "extension"),
  };
};

template <>
struct Record<AdjacentContext> {
  static constexpr auto fields = std::tuple{
      field(&AdjacentContext::unit_id, "unit_id"),
      field(&AdjacentContext::source, "source"),
      field(&AdjacentContext::target, "target"),
      field(&AdjacentContext::extensions, "extensions", "extension"),
  };
};

template <>
struct Record<TargetData> {
  static constexpr auto fields = std::tuple{
      field(&TargetData::locale, "locale", kKey),
      field(&TargetData::text, "text"),
      field(&TargetData::status, "status"),
      field(&TargetData::tags, "tags"),
      field(&TargetData::plural, "plural"),
      field(&TargetData::meta, "meta"),
      field(&TargetData::comments, "comments", "comment"),
      field(&TargetData::extensions, "extensions", "extension"),
  };
};

template <>
struct Record<Data> {
  static constexpr auto fields = std::tuple{
      field(&Data::source, "source", kRequired),
      field(&Data::target, "target"),
      field(&Data::targets, "targets", "target"),
      field(&Data::plural, "plural"),
      field(&Data::tags, "tags"),
      field(&Data::meta, "meta", kBuildLate),
      field(&Data::status, "status"),
      field(&Data::comments, "comments", "comment"),
      field(&Data::previous_context, "previous_context"),
      field(&Data::next_context, "next_context"),
      field(&Data::extensions, "extensions", "extension", kBuildLate),
  };
};

template <>
struct Record<DocumentHeader> {
  static constexpr auto fields = std::tuple{
      field(&DocumentHeader::source_locale, "source_locale", kRequired),
      field(&DocumentHeader::target_locale, "target_locale"),
      field(&DocumentHeader::target_locales, "target_locales"),
      field(&DocumentHeader::format_version, "format_version"),
      field(&DocumentHeader::export_origin, "export_origin"),
      field(&DocumentHeader::export_timestamp, "export_timestamp"),
      field(&DocumentHeader::source_language, "source_language"),
      field(&DocumentHeader::target_language, "target_language"),
      field(&DocumentHeader::target_languages, "target_languages"),
      field(&DocumentHeader::extensions, "extensions", "extension"),
  };
};

template <class R>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Record<R>::fields)>;

template <class R, std::size_t I>
inline constexpr auto kField = std::get<I>(Record<R>::fields);

// Calls f(field) for each field in order while f returns true; true when every call did.
template <class R, class F>
constexpr bool all_fields(F&& f) {
  return std::apply([&](const auto&... each) { return (f(each) && ...); }, Record<R>::fields);
}

// Calls f(std::integral_constant<size_t, I>) for each field index in order while f returns true.
template <class R, class F>
constexpr bool all_field_indices(F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (f(std::integral_constant<std::size_t, I>{}) && ...);
  }(std::make_index_sequence<kFieldCount<R>>{});
}

// The value a field has in a default record: a field that is not required is left out of the
// document while it holds it.
template <class R>
inline const R kDefault{};

}  // namespace quvex::fields
