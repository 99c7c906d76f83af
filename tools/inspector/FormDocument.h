// A form description opened in the inspector: components of registered classes become live
// objects; whatever the package does not know is kept as text and written back unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "DesignIntf.h"

namespace vexa {

/// The root of an opened form: a container that takes the class name the description gives.
class TDesignRoot : public TComponent {
public:
    explicit TDesignRoot(std::string className) : TComponent(nullptr), FClassName(std::move(className)) {}
    std::string ClassName() const override { return FClassName; }

private:
    std::string FClassName;
};

/// One object of the description. Component is null for a class the package does not know;
/// RawLines are the lines kept as they were: the root's own properties, every line of an
/// unknown class, and properties a known class does not publish (event bindings, for one).
struct TFormNode {
    std::string Name;
    std::string ClassName;
    TComponent* Component = nullptr;
    std::vector<std::string> RawLines;
    std::vector<TFormNode> Children;
};

/// An editable form description in the platform's text form.
class TFormDocument {
public:
    /// An empty form "Form1: TForm1".
    TFormDocument();
    ~TFormDocument();
    TFormDocument(const TFormDocument&) = delete;
    TFormDocument& operator=(const TFormDocument&) = delete;

    /// A new form holding one component of the palette class `className` (when registered).
    static std::unique_ptr<TFormDocument> NewForm(std::string_view className);
    /// Reads a description. Throws EParserError (the message names the line) for malformed text,
    /// a name used twice, or a value that a published property of a known class cannot take.
    static std::unique_ptr<TFormDocument> FromText(std::string_view text);
    /// The description: each known component's stored properties (as the platform writes them),
    /// then its kept lines, then its nested objects.
    std::string ToText() const;

    TDesignRoot& Root() { return *FRoot; }
    const TFormNode& RootNode() const { return FRootNode; }
    /// Objects below the root in document order.
    std::vector<TFormNode*> Nodes();
    /// The object with this name (the root included), or null.
    TFormNode* FindNode(std::string_view name);

    /// Adds a component of a palette class under the root with the first free name of the
    /// class (TVexaE140 -> VexaE1401, VexaE1402, ...); returns its node.
    TFormNode& AddComponent(const TComponentClass& cls);

private:
    std::string UniqueName(std::string_view className);

    std::unique_ptr<TDesignRoot> FRoot;
    TFormNode FRootNode;
};

}  // namespace vexa
