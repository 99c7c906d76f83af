/*
 * Converts component trees to and from an indented text form. Writing walks a root and its named
 * owned components recursively, emitting an "object Name: Class" line, the stored published
 * properties (sub-object properties flattened to dotted names) and a matching "end". Reading
 * splits the text into numbered non-blank lines, checks the root's header, then ReadBody consumes
 * property lines and nested object blocks recursively, finding or creating each nested component
 * on the root. Dotted names are resolved by Resolve, which the reader and the Get/SetPropertyText
 * helpers share; text errors are raised as EParserError prefixed with a line number.
 */
#include "Streaming.h"

#include <vector>

#include "Published.h"

namespace vexa {
namespace {

// One non-blank source line: Number is its 1-based position in the original text with blank lines
// counted, so error messages point at the real line; Text is the content after detail::Trim.
struct Line {
    int Number;
    std::string_view Text;
};

// Lines that are empty after trimming are counted but dropped. Example: "a\n\n  b\n" gives {1,"a"}
// and {3,"b"}; the final newline leaves an empty view, which ends the loop without a fourth entry.
std::vector<Line> SplitLines(std::string_view text)
{
    std::vector<Line> lines;
    int number = 0;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        ++number;
        const std::string_view trimmed = detail::Trim(raw);
        if (!trimmed.empty()) lines.push_back({number, trimmed});
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

[[noreturn]] void Fail(const Line& line, const std::string& what)
{
    throw EParserError("Line " + std::to_string(line.Number) + ": " + what);
}

bool IsIdentifier(std::string_view s)
{
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        // A digit is accepted only after the first character, so "E1401" and "_x" pass while "1E"
        // does not; an empty name was already rejected.
        if (!(alpha || (digit && i > 0))) return false;
    }
    return true;
}

// "object Name: Class" -> name and class.
bool ParseObjectHeader(std::string_view text, std::string& name, std::string& className)
{
    constexpr std::string_view keyword = "object ";
    // At least one character must follow the keyword, so a bare "object " line is not a header;
    // the keyword itself is compared with SameText.
    if (text.size() <= keyword.size() || !SameText(text.substr(0, keyword.size()), keyword)) return false;
    text.remove_prefix(keyword.size());
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    name = std::string(detail::Trim(text.substr(0, colon)));
    className = std::string(detail::Trim(text.substr(colon + 1)));
    // Both parts must be identifiers after trimming, so "object : TForm" or "object A:" is not a
    // header.
    return IsIdentifier(name) && IsIdentifier(className);
}

// Walks a dotted name one segment at a time and leaves `object` pointing at the object that owns
// the last segment, for the caller to read or write. Example: "ADC.Frequency" finds ADC, requires
// it to be class-kind, moves `object` to its sub-object, then finds Frequency there. A missing
// segment, a non-class middle segment or a null sub-object gives nullptr.
const TPropInfo* Resolve(TPersistent*& object, std::string_view dottedName)
{
    for (;;) {
        const size_t dot = dottedName.find('.');
        const TPropInfo* prop = object->FindProperty(dottedName.substr(0, dot));
        if (prop == nullptr) return nullptr;
        if (dot == std::string_view::npos) return prop;
        if (prop->Kind != TTypeKind::Class) return nullptr;
        object = prop->SubObject(*object);
        if (object == nullptr) return nullptr;
        dottedName.remove_prefix(dot + 1);
    }
}

void WriteObject(std::string& out, TComponent& object, const std::string& indent)
{
    out += indent + "object " + object.Name() + ": " + object.ClassName() + "\n";
    WriteProperties(out, object, indent + "  ", "");
    for (int i = 0; i < object.ComponentCount(); ++i) {
        TComponent* child = object.Components(i);
        // Unnamed children are not written, since the reader can only find or create nested
        // components by name.
        if (!child->Name().empty()) WriteObject(out, *child, indent + "  ");
    }
    out += indent + "end\n";
}

// Reads lines[pos..] up to the matching "end" into `object`; returns the index after it.
size_t ReadBody(const std::vector<Line>& lines, size_t pos, TPersistent& object, TComponent& root)
{
    while (pos < lines.size()) {
        const Line& line = lines[pos];
        if (SameText(line.Text, "end")) return pos + 1;
        std::string name, className;
        // Nested objects at any depth are looked up among, and created as, components of the root
        // rather than of the enclosing object; an existing component of that name is reused, so
        // reading into a populated form updates it.
        if (ParseObjectHeader(line.Text, name, className)) {
            TComponent* child = root.FindComponent(name);
            if (child == nullptr) {
                TComponentFactory factory = FindClass(className);
                if (!factory) Fail(line, "Class " + className + " not found");
                child = factory(&root);
                child->SetName(name);
            } else if (!SameText(child->ClassName(), className)) {
                Fail(line, "Component " + name + " is a " + child->ClassName() + ", not a " + className);
            }
            // The recursive call returns the index after the nested block's "end", so this loop
            // continues with the enclosing block's next line.
            pos = ReadBody(lines, pos + 1, *child, root);
            continue;
        }
        const size_t eq = line.Text.find('=');
        if (eq == std::string_view::npos) Fail(line, "'=' expected");
        const std::string_view propName = detail::Trim(line.Text.substr(0, eq));
        const std::string_view value = detail::Trim(line.Text.substr(eq + 1));
        // Property errors are rethrown as parser errors carrying this line's number.
        try {
            SetPropertyText(object, propName, value);
        } catch (const EPropertyError& e) {
            Fail(line, e.what());
        }
        ++pos;
    }
    Fail(lines.empty() ? Line{0, {}} : lines.back(), "'end' expected");
}

}  // namespace

void WriteProperties(std::string& out, TPersistent& object, const std::string& indent, const std::string& prefix)
{
    for (const TPropInfo& prop : object.PublishedProperties()) {
        // Name is skipped only at an object's top level, because its object line already carries
        // it; a sub-object's Name, written with a non-empty prefix, is handled like any other
        // property.
        if (SameText(prop.Name, "Name") && prefix.empty()) continue;  // written in the object line
        if (prop.Kind == TTypeKind::Class) {
            // A class-kind property is not written itself; its sub-object's properties follow with
            // the extended prefix, "ADC." and then "ADC.X." one level deeper. A null sub-object
            // writes nothing.
            if (TPersistent* sub = prop.SubObject(object)) WriteProperties(out, *sub, indent, prefix + prop.Name + ".");
            continue;
        }
        if (prop.ReadOnly || !prop.Stored || prop.IsDefault(object)) continue;
        out += indent + prefix + prop.Name + " = " + prop.GetText(object) + "\n";
    }
}

std::string WriteComponentText(TComponent& root)
{
    std::string out;
    WriteObject(out, root, "");
    return out;
}

void SetPropertyText(TPersistent& object, std::string_view dottedName, std::string_view value)
{
    TPersistent* target = &object;
    // Resolve moves `target` to the sub-object owning the final segment, so SetText acts on that
    // object rather than on `object`.
    const TPropInfo* prop = Resolve(target, dottedName);
    if (prop == nullptr) throw EPropertyError("Property " + std::string(dottedName) + " does not exist");
    if (prop->ReadOnly) throw EPropertyError("Property " + std::string(dottedName) + " is read-only");
    prop->SetText(*target, value);
}

std::string GetPropertyText(TPersistent& object, std::string_view dottedName)
{
    TPersistent* target = &object;
    const TPropInfo* prop = Resolve(target, dottedName);
    if (prop == nullptr) throw EPropertyError("Property " + std::string(dottedName) + " does not exist");
    return prop->GetText(*target);
}

void ReadComponentText(std::string_view text, TComponent& root)
{
    const std::vector<Line> lines = SplitLines(text);
    if (lines.empty()) throw EParserError("Line 1: 'object' expected");
    std::string name, className;
    if (!ParseObjectHeader(lines[0].Text, name, className)) Fail(lines[0], "'object' expected");
    // The existing root must already be of the header's class; only its name is taken from the
    // text.
    if (!SameText(root.ClassName(), className)) Fail(lines[0], "Root is a " + root.ClassName() + ", not a " + className);
    root.SetName(name);
    const size_t end = ReadBody(lines, 1, root, root);
    // The root's "end" must be the last non-blank line.
    if (end != lines.size()) Fail(lines[end], "Text after the end of the form");
}

TComponent* CreateComponentFromText(std::string_view text, TComponent* owner)
{
    const std::vector<Line> lines = SplitLines(text);
    if (lines.empty()) throw EParserError("Line 1: 'object' expected");
    std::string name, className;
    if (!ParseObjectHeader(lines[0].Text, name, className)) Fail(lines[0], "'object' expected");
    TComponentFactory factory = FindClass(className);
    if (!factory) Fail(lines[0], "Class " + className + " not found");
    // The text is split and its header parsed here once to find the class, and again inside
    // ReadComponentText, which repeats the checks on the new root.
    TComponent* root = factory(owner);
    try {
        ReadComponentText(text, *root);
    } catch (...) {
        // A root that fails to read is deleted before the error propagates, so the caller never
        // receives a half-read component.
        delete root;
        throw;
    }
    return root;
}

}  // namespace vexa
