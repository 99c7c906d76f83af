// Builders of published-property tables from typed getters and setters.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Classes.h"
#include "Sets.h"

namespace vexa {

/// A property value that cannot be read from its text.
class EPropertyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Quotes text as the text form writes strings: 'it''s', control characters as `#nn`.
std::string QuoteString(std::string_view text);
/// Reads a quoted string value ('a''b'#13'c'); throws EPropertyError on malformed text.
std::string UnquoteString(std::string_view text);
/// Shortest decimal text that reads back as the same double, with '.' as separator.
std::string FloatToText(double value);

namespace detail {

// A type is a set when it has a static MemberCount and a nested Enum type.
template <class T>
inline constexpr bool IsSet = requires { T::MemberCount; typename T::Enum; };

template <class T>
TTypeKind KindOf()
{
    // bool is an unsigned integral type, so without this first branch it would fall to Cardinal;
    // sets are tested before the unsigned branch for the same reason.
    if constexpr (std::is_same_v<T, bool>) return TTypeKind::Boolean;
    else if constexpr (std::is_same_v<T, std::string>) return TTypeKind::String;
    else if constexpr (std::is_floating_point_v<T>) return TTypeKind::Float;
    else if constexpr (std::is_enum_v<T>) return TTypeKind::Enumeration;
    else if constexpr (IsSet<T>) return TTypeKind::Set;
    else if constexpr (std::is_unsigned_v<T>) return TTypeKind::Cardinal;
    else return TTypeKind::Integer;
}

template <class T>
std::vector<std::string> MembersOf()
{
    std::vector<std::string> names;
    // Only enumerations and sets get names, taken from the element enum's Names; every other type
    // gets an empty list.
    if constexpr (std::is_enum_v<T>) {
        for (auto n : TEnumTraits<T>::Names) names.emplace_back(n);
    } else if constexpr (IsSet<T>) {
        for (auto n : TEnumTraits<typename T::Enum>::Names) names.emplace_back(n);
    }
    return names;
}

// The index in Names becomes the enumerator's value, so Names must be listed in ordinal order;
// matching ignores case.
template <class E>
std::optional<E> EnumFromName(std::string_view name)
{
    const auto& names = TEnumTraits<E>::Names;
    for (size_t i = 0; i < names.size(); ++i)
        if (SameText(names[i], name)) return static_cast<E>(i);
    return std::nullopt;
}

template <class T>
std::string ToText(const T& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "True" : "False";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return QuoteString(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return FloatToText(static_cast<double>(value));
    } else if constexpr (std::is_enum_v<T>) {
        const auto& names = TEnumTraits<T>::Names;
        const auto i = static_cast<size_t>(value);
        // An ordinal beyond Names is written as its number, e.g. 7 with three names gives "7".
        return i < names.size() ? std::string(names[i]) : std::to_string(i);
    } else if constexpr (IsSet<T>) {
        std::string out = "[";
        const auto& names = TEnumTraits<typename T::Enum>::Names;
        for (size_t i = 0; i < names.size(); ++i) {
            if (!value.Contains(static_cast<typename T::Enum>(i))) continue;
            // The separator goes in only after a first name, so a set holding members 0 and 2
            // gives "[a, c]" and an empty set "[]".
            if (out.size() > 1) out += ", ";
            out += names[i];
        }
        return out + "]";
    } else {
        return std::to_string(value);
    }
}

std::string_view Trim(std::string_view text);

template <class T>
T FromText(std::string_view raw)
{
    const std::string_view text = Trim(raw);
    const auto bad = [&] { return EPropertyError("Invalid property value: " + std::string(text)); };
    if constexpr (std::is_same_v<T, bool>) {
        // Case-insensitive: "true" and "TRUE" both read as true.
        if (SameText(text, "True")) return true;
        if (SameText(text, "False")) return false;
        throw bad();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return UnquoteString(text);
    } else if constexpr (std::is_floating_point_v<T>) {
        double v = 0;
        // from_chars must consume the whole trimmed text, so "1.5x" or an empty value throws.
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || p != text.data() + text.size()) throw bad();
        return static_cast<T>(v);
    } else if constexpr (std::is_enum_v<T>) {
        if (auto e = EnumFromName<T>(text)) return *e;
        throw bad();
    } else if constexpr (IsSet<T>) {
        if (text.size() < 2 || text.front() != '[' || text.back() != ']') throw bad();
        T result;
        std::string_view inner = text.substr(1, text.size() - 2);
        // Items are split at commas and trimmed; a blank remainder ends the loop, so "[]" and "[a,
        // ]" are accepted.
        while (!Trim(inner).empty()) {
            const size_t comma = inner.find(',');
            const std::string_view item = Trim(inner.substr(0, comma));
            auto e = EnumFromName<typename T::Enum>(item);
            if (!e) throw bad();
            result.Include(*e);
            if (comma == std::string_view::npos) break;
            inner.remove_prefix(comma + 1);
        }
        return result;
    } else {
        int64_t v = 0;
        std::string_view digits = text;
        // One leading '+' is dropped here because from_chars accepts '-' but not '+'.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec != std::errc() || p != digits.data() + digits.size()) throw bad();
        // The value is parsed as int64 and then checked against T's limits, e.g. "300" for uint8_t
        // throws.
        if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<int64_t>(std::numeric_limits<T>::max()))
            throw bad();
        return static_cast<T>(v);
    }
}

}  // namespace detail

/// A published property of class C with value type T, read by `getter` and written by `setter`
/// (member function pointers or callables taking C). Without a default the property is always stored.
template <class T, class C, class G, class S>
TPropInfo PublishedProperty(std::string name, G getter, S setter, std::optional<T> def = std::nullopt)
{
    // The getter and setter are called through std::invoke on the object static_cast to C, so the
    // TPersistent passed in must really be a C; the getter's result is converted to T before text
    // or comparison.
    TPropInfo info;
    info.Name = std::move(name);
    info.Kind = detail::KindOf<T>();
    info.Members = detail::MembersOf<T>();
    info.GetText = [getter](const TPersistent& o) {
        return detail::ToText<T>(static_cast<T>(std::invoke(getter, static_cast<const C&>(o))));
    };
    info.SetText = [setter](TPersistent& o, std::string_view text) {
        std::invoke(setter, static_cast<C&>(o), detail::FromText<T>(text));
    };
    if (def) {
        // The default is copied when the table is built; without one IsDefault is always false, so
        // the writer always stores the value.
        info.IsDefault = [getter, d = *def](const TPersistent& o) {
            return static_cast<T>(std::invoke(getter, static_cast<const C&>(o))) == d;
        };
    } else {
        info.IsDefault = [](const TPersistent&) { return false; };
    }
    return info;
}

/// A published read-only property; it is shown but never stored.
template <class T, class C, class G>
TPropInfo PublishedReadOnly(std::string name, G getter)
{
    TPropInfo info;
    info.Name = std::move(name);
    info.Kind = detail::KindOf<T>();
    info.Members = detail::MembersOf<T>();
    info.GetText = [getter](const TPersistent& o) {
        return detail::ToText<T>(static_cast<T>(std::invoke(getter, static_cast<const C&>(o))));
    };
    // The name is copied from info.Name because the parameter has already been moved from.
    info.SetText = [name = info.Name](TPersistent&, std::string_view) {
        throw EPropertyError("Property " + name + " is read-only");
    };
    info.IsDefault = [](const TPersistent&) { return false; };
    info.ReadOnly = true;
    info.Stored = false;
    return info;
}

/// A published sub-object (TPersistent) whose properties are stored as "Name.Property".
template <class C, class G>
TPropInfo PublishedSubObject(std::string name, G getter)
{
    TPropInfo info;
    info.Name = std::move(name);
    info.Kind = TTypeKind::Class;
    // The sub-object comes from the getter on the owning object each time, and its properties are
    // stored under the "Name." prefix.
    info.SubObject = [getter](TPersistent& o) -> TPersistent* { return std::invoke(getter, static_cast<C&>(o)); };
    info.GetText = [](const TPersistent&) { return std::string("(") + "object" + ")"; };
    info.SetText = [n = info.Name](TPersistent&, std::string_view) {
        throw EPropertyError("Property " + n + " is an object");
    };
    info.IsDefault = [](const TPersistent&) { return false; };
    // ReadOnly, but Stored stays true, unlike PublishedReadOnly, so the sub-object's properties
    // are still streamed.
    info.ReadOnly = true;
    return info;
}

/// Base table followed by the class's own properties.
TPropList InheritProperties(const TPropList& base, std::initializer_list<TPropInfo> own);

}  // namespace vexa
