/*
 * Reads a text form description into a tree of TFormNode under a TDesignRoot, and writes it back.
 * Objects of classes FindClass knows become live components owned by the root, and property lines
 * are applied to them through their published property info. Lines the package cannot apply stay
 * as raw text, so ToText writes them back unchanged. Each node is added to the tree before its
 * body is read, so FindNode can check every later name against all names read so far, the root's
 * included.
 */
#include "FormDocument.h"

#include <utility>

#include "Published.h"
#include "Streaming.h"

namespace vexa {
namespace {

// Number is the line's position in the source text, counting blank lines, so errors name the line
// the user sees.
struct TLine {
    int Number;
    std::string Text;
};

std::vector<TLine> SplitLines(std::string_view text)
{
    // Blank lines are dropped but still numbered: "a\n\n  b" gives {1,"a"} and {3,"b"}.
    std::vector<TLine> lines;
    int number = 0;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        ++number;
        const std::string_view trimmed = detail::Trim(text.substr(0, nl));
        if (!trimmed.empty()) lines.push_back({number, std::string(trimmed)});
        // Text with no final newline ends here. Text with a trailing newline ends when the
        // remainder becomes empty.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

[[noreturn]] void Fail(int line, const std::string& what)
{
    // Every parse error goes through here, so each message begins with "Line N: ".
    throw EParserError("Line " + std::to_string(line) + ": " + what);
}

// "object Name: Class" -> name and class.
bool ParseHeader(std::string_view text, std::string& name, std::string& className)
{
    constexpr std::string_view keyword = "object ";
    // The text must be longer than "object " itself. "object Button1: TButton" yields "Button1"
    // and "TButton", and both parts must be non-empty.
    if (text.size() <= keyword.size() || !SameText(text.substr(0, keyword.size()), keyword)) return false;
    text.remove_prefix(keyword.size());
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    name = std::string(detail::Trim(text.substr(0, colon)));
    className = std::string(detail::Trim(text.substr(colon + 1)));
    return !name.empty() && !className.empty();
}

// The published property a dotted name leads to, and the object that holds it; null when the
// path does not lead to one.
const TPropInfo* ResolveProperty(TPersistent*& object, std::string_view dotted)
{
    // For "A.B", A must be a class-kind property with SubObject. object moves to that sub-object
    // and B is looked up there, so the caller learns which object holds the property.
    for (;;) {
        const size_t dot = dotted.find('.');
        const TPropInfo* prop = object->FindProperty(dotted.substr(0, dot));
        if (prop == nullptr || dot == std::string_view::npos) return prop;
        // A path that runs through a non-class property, or a class property with no sub-object,
        // leads nowhere.
        if (prop->Kind != TTypeKind::Class || !prop->SubObject) return nullptr;
        object = prop->SubObject(*object);
        if (object == nullptr) return nullptr;
        dotted.remove_prefix(dot + 1);
    }
}

// A live component's current name wins over the name it was read with, so renames made in the
// inspector are written and found.
std::string NodeName(const TFormNode& node) { return node.Component != nullptr ? node.Component->Name() : node.Name; }

// Depth-first, parent before its children, which is document order.
void CollectNodes(TFormNode& node, std::vector<TFormNode*>& out)
{
    for (TFormNode& child : node.Children) {
        out.push_back(&child);
        CollectNodes(child, out);
    }
}

// Each object is written as: header, the component's properties through WriteProperties, its kept
// lines, its children, then "end".
void WriteNode(std::string& out, const TFormNode& node, const std::string& name, const std::string& indent)
{
    out += indent + "object " + name + ": " + node.ClassName + "\n";
    const std::string inner = indent + "  ";
    if (node.Component != nullptr) WriteProperties(out, *node.Component, inner, "");
    for (const std::string& line : node.RawLines) out += inner + line + "\n";
    for (const TFormNode& child : node.Children) WriteNode(out, child, NodeName(child), inner);
    out += indent + "end\n";
}

class TReader {
public:
    TReader(TFormDocument& doc, std::vector<TLine> lines) : FDoc(doc), FLines(std::move(lines)) {}

    // Reads lines[pos..] up to the matching "end" into `node`; returns the index after it.
    size_t ReadBody(size_t pos, TFormNode& node)
    {
        while (pos < FLines.size()) {
            const TLine& line = FLines[pos];
            if (SameText(line.Text, "end")) return pos + 1;
            TFormNode child;
            if (ParseHeader(line.Text, child.Name, child.ClassName)) {
                // Duplicate names are checked against the whole document, not just siblings.
                if (FDoc.FindNode(child.Name) != nullptr) Fail(line.Number, "Component " + child.Name + " already exists");
                if (TComponentFactory factory = FindClass(child.ClassName)) {
                    // Components are owned by the document's root. For an unknown class Component
                    // stays null, and every body line is kept raw.
                    child.Component = factory(&FDoc.Root());
                    child.Component->SetName(child.Name);
                }
                // The node joins the tree before its body is read, so that names inside it
                // are checked against it.
                node.Children.push_back(std::move(child));
                // The child was moved into the vector, so the recursive read must work on the
                // stored element, reached by index.
                const size_t index = node.Children.size() - 1;
                pos = ReadBody(pos + 1, node.Children[index]);
                continue;
            }
            if (!ApplyProperty(line, node)) node.RawLines.push_back(line.Text);
            ++pos;
        }
        // Reached only when lines run out before "end"; the error points at the last non-blank
        // line.
        Fail(FLines.empty() ? 1 : FLines.back().Number, "'end' expected");
    }

private:
    // Sets a published, writable property of a known component; false when the line is to be kept.
    bool ApplyProperty(const TLine& line, TFormNode& node)
    {
        // Nodes without a component, including the root, whose Component is never set, keep every
        // line.
        if (node.Component == nullptr) return false;
        const size_t eq = line.Text.find('=');
        if (eq == std::string::npos) return false;
        const std::string_view text(line.Text);
        TPersistent* target = node.Component;
        const TPropInfo* prop = ResolveProperty(target, detail::Trim(text.substr(0, eq)));
        // Read-only and class-kind properties, those without a setter, and unknown names are kept
        // as text, not rejected.
        if (prop == nullptr || prop->ReadOnly || prop->Kind == TTypeKind::Class || !prop->SetText) return false;
        try {
            prop->SetText(*target, detail::Trim(text.substr(eq + 1)));
        } catch (const EPropertyError& e) {
            // A value the property refuses becomes a parse error with the line number.
            Fail(line.Number, e.what());
        }
        return true;
    }

    TFormDocument& FDoc;
    std::vector<TLine> FLines;
};

}  // namespace

// The default document is an empty root named "Form1" of class "TForm1".
TFormDocument::TFormDocument() : FRoot(std::make_unique<TDesignRoot>("TForm1"))
{
    FRoot->SetName("Form1");
    FRootNode.Name = "Form1";
    FRootNode.ClassName = "TForm1";
}

TFormDocument::~TFormDocument() = default;

std::unique_ptr<TFormDocument> TFormDocument::NewForm(std::string_view className)
{
    auto doc = std::make_unique<TFormDocument>();
    // If className is not registered, the form stays empty.
    if (TComponentFactory factory = FindClass(className)) doc->AddComponent({std::string(className), factory});
    return doc;
}

std::unique_ptr<TFormDocument> TFormDocument::FromText(std::string_view text)
{
    std::vector<TLine> lines = SplitLines(text);
    if (lines.empty()) Fail(1, "'object' expected");
    auto doc = std::make_unique<TFormDocument>();
    std::string name, className;
    // The first non-blank line must be the root's header.
    if (!ParseHeader(lines[0].Text, name, className)) Fail(lines[0].Number, "'object' expected");
    // The root is replaced before the reader runs, so the components it creates are owned by the
    // new root.
    doc->FRoot = std::make_unique<TDesignRoot>(className);
    doc->FRoot->SetName(name);
    doc->FRootNode.Name = name;
    doc->FRootNode.ClassName = className;
    const int lastLine = lines.back().Number;
    const size_t count = lines.size();
    TReader reader(*doc, std::move(lines));
    // ReadBody must end exactly at the last line. A second top-level object or stray text after
    // the root's "end" fails at the last line.
    if (reader.ReadBody(1, doc->FRootNode) != count) Fail(lastLine, "Text after the end of the form");
    return doc;
}

std::string TFormDocument::ToText() const
{
    std::string out;
    WriteNode(out, FRootNode, FRoot->Name(), "");
    return out;
}

std::vector<TFormNode*> TFormDocument::Nodes()
{
    std::vector<TFormNode*> nodes;
    CollectNodes(FRootNode, nodes);
    return nodes;
}

TFormNode* TFormDocument::FindNode(std::string_view name)
{
    // The root is checked first, then the other nodes in document order; the first match is
    // returned.
    if (SameText(FRoot->Name(), name)) return &FRootNode;
    for (TFormNode* node : Nodes())
        if (SameText(NodeName(*node), name)) return node;
    return nullptr;
}

TFormNode& TFormDocument::AddComponent(const TComponentClass& cls)
{
    TFormNode node;
    node.Name = UniqueName(cls.ClassName);
    node.ClassName = cls.ClassName;
    node.Component = cls.Create(FRoot.get());
    node.Component->SetName(node.Name);
    FRootNode.Children.push_back(std::move(node));
    // The reference stays valid only until another child is added under the root, since Children
    // may reallocate.
    return FRootNode.Children.back();
}

std::string TFormDocument::UniqueName(std::string_view className)
{
    std::string base(className);
    // A leading T or t is dropped unless it is the whole name: "TVexaE140" gives "VexaE1401", then
    // "VexaE1402" when that is taken; "T" gives "T1".
    if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
    for (int n = 1;; ++n) {
        std::string name = base + std::to_string(n);
        if (FindNode(name) == nullptr) return name;
    }
}

}  // namespace vexa
