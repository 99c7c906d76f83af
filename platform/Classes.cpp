/*
 * Supplies the component base: property lookup by name ignoring ASCII case, an ownership tree in
 * which owners delete their children, a mutex-guarded registry of class factories, and the
 * quoted-string and float texts of the form description. A component joins its owner's list when
 * built and leaves it when destroyed, after deleting its own children.
 */
#include "Classes.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "Published.h"

namespace vexa {

// Only ASCII A-Z is folded to lower case, so other bytes must match exactly; strings of different
// lengths fail at once.
bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const TPropList& TPersistent::PublishedProperties() const
{
    static const TPropList none;
    return none;
}

const TPropInfo* TPersistent::FindProperty(std::string_view name) const
{
    for (const TPropInfo& p : PublishedProperties())
        if (SameText(p.Name, name)) return &p;
    return nullptr;
}

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    if (FOwner != nullptr) FOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    DestroyComponents();
    // An owner clears FOwner before deleting a child, so this step runs only when a child is
    // destroyed on its own.
    if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

const TPropList& TComponent::PublishedProperties() const
{
    static const TPropList props = {
        PublishedProperty<std::string, TComponent>(
            "Name", &TComponent::Name, [](TComponent& c, const std::string& v) { c.SetName(v); }),
    };
    return props;
}

TComponent* TComponent::FindComponent(std::string_view name) const
{
    for (TComponent* c : FComponents)
        if (SameText(c->Name(), name)) return c;
    return nullptr;
}

void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) {
        // The child is unlinked before delete, so its destructor does not search the list being
        // emptied; the newest child is deleted first.
        TComponent* last = FComponents.back();
        FComponents.pop_back();
        last->FOwner = nullptr;
        delete last;
    }
}

void TComponent::RemoveComponent(TComponent* child)
{
    auto it = std::find(FComponents.begin(), FComponents.end(), child);
    if (it != FComponents.end()) FComponents.erase(it);
}

namespace {

std::mutex gClassesMutex;
std::map<std::string, TComponentFactory>& Classes()
{
    static std::map<std::string, TComponentFactory> classes;
    return classes;
}

}  // namespace

void RegisterClass(const std::string& className, TComponentFactory factory)
{
    std::lock_guard lock(gClassesMutex);
    Classes()[className] = std::move(factory);
}

TComponentFactory FindClass(std::string_view className)
{
    std::lock_guard lock(gClassesMutex);
    // This scans the map instead of looking up by key because the map orders names
    // case-sensitively; among names that differ only in case, the first in map order wins.
    for (const auto& [name, factory] : Classes())
        if (SameText(name, className)) return factory;
    return {};
}

// Example: a'b followed by a line feed becomes 'a''b'#10. Control bytes leave the quoted run as
// #code, quotes are doubled, and empty text gives ''.
std::string QuoteString(std::string_view text)
{
    std::string out;
    bool open = false;
    for (char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20) {
            if (open) out += '\'';
            open = false;
            out += '#' + std::to_string(u);
        } else {
            if (!open) out += '\'';
            open = true;
            if (ch == '\'') out += '\'';
            out += ch;
        }
    }
    if (open) out += '\'';
    if (out.empty()) out = "''";
    return out;
}

std::string UnquoteString(std::string_view text)
{
    text = detail::Trim(text);
    const auto bad = [&] { return EPropertyError("Invalid string value: " + std::string(text)); };
    if (text.empty()) throw bad();
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Quoted runs and #codes may follow each other directly, but anything else between them, a
        // space included, throws.
        if (text[i] == '\'') {
            ++i;
            for (;;) {
                if (i >= text.size()) throw bad();
                if (text[i] == '\'') {
                    if (i + 1 < text.size() && text[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += text[i++];
            }
        } else if (text[i] == '#') {
            ++i;
            unsigned code = 0;
            const size_t start = i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9' && code < 256) code = code * 10 + (text[i++] - '0');
            if (i == start || code > 255) throw bad();
            out += static_cast<char>(code);
        } else {
            throw bad();
        }
    }
    return out;
}

std::string FloatToText(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string out(buffer, ec == std::errc() ? end : buffer);
    // Keep a decimal point so that the text reads as a float.
    if (out.find_first_of(".eE") == std::string::npos) out += ".0";
    return out;
}

namespace detail {

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace detail

TPropList InheritProperties(const TPropList& base, std::initializer_list<TPropInfo> own)
{
    // Base entries come first, so FindProperty, which returns the first match, prefers a base
    // property over an own property of the same name.
    TPropList all = base;
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

}  // namespace vexa
