#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/OfficeExceptions.hpp"

namespace Quvex::Office::Core {

// A number that cannot be converted to the kind asked for (a fraction for an integer, out of range).
class JsonConversionException : public PlatformException {
public:
    using PlatformException::PlatformException;
    std::string_view QualifiedName() const noexcept override {
        return "Quvex.Office.Core.JsonConversionException";
    }
};

// One JSON value. Objects keep their members in order and may hold repeated names: a repeat is
// refused only when the object is first looked into (Find). Numbers keep their lexeme and are
// converted on access, so an unread 1e999 costs nothing.
class JsonValue {
public:
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
    using Member = std::pair<std::string, JsonValue>;

    JsonValue() = default;
    static JsonValue Bool(bool b);
    static JsonValue Number(std::string lexeme);
    static JsonValue Int(std::int64_t v);
    static JsonValue String(std::string s);
    static JsonValue Array();
    static JsonValue Object();

    Kind GetKind() const noexcept { return kind_; }
    bool IsNull() const noexcept { return kind_ == Kind::Null; }
    bool IsBool() const noexcept { return kind_ == Kind::Bool; }
    bool IsNumber() const noexcept { return kind_ == Kind::Number; }
    bool IsString() const noexcept { return kind_ == Kind::String; }
    bool IsArray() const noexcept { return kind_ == Kind::Array; }
    bool IsObject() const noexcept { return kind_ == Kind::Object; }

    bool AsBool() const noexcept { return bool_; }
    // The string's text, or the number's lexeme.
    const std::string& Text() const noexcept { return text_; }
    std::string& Text() noexcept { return text_; }

    const std::vector<JsonValue>& Items() const noexcept { return items_; }
    const std::vector<Member>& Members() const noexcept { return members_; }

    // Builders (no duplicate check: the writer adds names of its own).
    JsonValue& Add(std::string name, JsonValue value);
    JsonValue& Push(JsonValue value);

    // The member's value or nullptr; throws OfficeException when the object repeats any name.
    const JsonValue* Find(std::string_view name) const;

    // Conversions of a number; they throw JsonConversionException with the reason.
    std::int32_t ToInt32() const;
    std::int64_t ToInt64() const;
    double ToDouble() const;

    bool operator==(const JsonValue& other) const;

private:
    void CheckDuplicates() const;

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    mutable bool checked_ = false;
    std::string text_;
    std::vector<JsonValue> items_;
    std::vector<Member> members_;
};

struct Json {
    static constexpr int MaxDepth = 64;

    // Strict RFC 8259: one value, optional surrounding white space, no comments, no trailing
    // commas, valid UTF-8, no lone surrogate escapes, nesting of at most 64 levels.
    // Throws JsonParseException.
    static JsonValue Parse(std::string_view text);

    // Compact form with the protocol's escaping.
    static void Write(const JsonValue& value, std::string& out);
    static std::string Write(const JsonValue& value);
    static void AppendEscaped(std::string& out, std::string_view text);
};

}  // namespace Quvex::Office::Core
