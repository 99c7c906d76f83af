/*
 * Provides the property editors a form designer uses, and the registry that maps palette pages to
 * component classes and properties to editor factories. A TPropertyEditor reads the first selected
 * object through the property's text getter, writes every selected object through its setter, then
 * tells the designer. The string, enumeration and class editors adjust its attributes and value
 * texts. TDesignRegistry is a process-wide singleton whose pages and editor entries sit behind one
 * mutex. CreatePropertyEditor prefers the newest matching registered factory and otherwise picks a
 * built-in editor by the property's kind.
 */
#include "DesignIntf.h"

#include <algorithm>
#include <mutex>


namespace vexa {

TPropertyEditor::TPropertyEditor(IDesigner* designer, std::vector<TPersistent*> components, const TPropInfo& prop)
    : FDesigner(designer), FComponents(std::move(components)), FProp(prop)
{
}

TPropertyEditor::~TPropertyEditor() = default;

TPropertyAttributes TPropertyEditor::GetAttributes() const
{
    // Multi-select and revertable are reported for every property; paReadOnly is added only when
    // the property is marked read-only.
    TPropertyAttributes attrs{paMultiSelect, paRevertable};
    if (FProp.ReadOnly) attrs.Include(paReadOnly);
    return attrs;
}

void TPropertyEditor::Edit() {}

std::string TPropertyEditor::GetValue() const
{
    const TPersistent* first = GetComponent(0);
    // Only the first selected object is read, so with several selected the text shown is the first
    // one's; no objects or no getter gives an empty string.
    return first != nullptr && FProp.GetText ? FProp.GetText(*first) : std::string();
}

void TPropertyEditor::SetValue(const std::string& Value)
{
    // Both a read-only flag and a missing setter refuse the write with EPropertyError before any
    // object changes.
    if (FProp.ReadOnly || !FProp.SetText) throw EPropertyError("Property " + FProp.Name + " is read-only");
    for (TPersistent* object : FComponents) FProp.SetText(*object, Value);
    // The designer is told once, after all objects are written, not once per object.
    Modified();
}

std::vector<std::string> TPropertyEditor::GetValues() const { return {}; }

TPersistent* TPropertyEditor::GetComponent(int Index) const
{
    // Negative or past-the-end indexes give nullptr rather than throwing.
    if (Index < 0 || static_cast<size_t>(Index) >= FComponents.size()) return nullptr;
    return FComponents[static_cast<size_t>(Index)];
}

void TPropertyEditor::Modified()
{
    if (FDesigner != nullptr) FDesigner->Modified();
}

TPropertyAttributes TStringProperty::GetAttributes() const
{
    TPropertyAttributes attrs{paMultiSelect, paRevertable};
    if (GetPropInfo().ReadOnly) attrs.Include(paReadOnly);
    return attrs;
}

// The stored text form is quoted; the user sees and types the unquoted text, which SetValue quotes
// again before the base writes it.
std::string TStringProperty::GetValue() const { return UnquoteString(TPropertyEditor::GetValue()); }

void TStringProperty::SetValue(const std::string& Value) { TPropertyEditor::SetValue(QuoteString(Value)); }

TPropertyAttributes TEnumProperty::GetAttributes() const
{
    TPropertyAttributes attrs{paValueList, paMultiSelect, paSortList, paRevertable};
    if (GetPropInfo().ReadOnly) attrs.Include(paReadOnly);
    return attrs;
}

std::vector<std::string> TEnumProperty::GetValues() const
{
    // Boolean properties offer False then True in that fixed order, not a sorted copy of Members.
    if (GetPropInfo().Kind == TTypeKind::Boolean) return {"False", "True"};
    std::vector<std::string> values = GetPropInfo().Members;
    // A sorted copy is returned, so the property's Members keep their declared order.
    std::sort(values.begin(), values.end());
    return values;
}

// Class-typed properties are never edited as text: they are read-only, expand into sub-properties,
// and show their name in parentheses.
TPropertyAttributes TClassProperty::GetAttributes() const { return {paSubProperties, paMultiSelect, paReadOnly}; }

std::string TClassProperty::GetValue() const { return "(" + GetPropInfo().Name + ")"; }

struct TDesignRegistry::TState {
    struct TPalettePage {
        std::string Name;
        std::vector<TComponentClass> Classes;
    };
    // Registration may come from a package's load-time initialiser on any thread; lookups
    // from the host's GUI thread.
    mutable std::mutex Mutex;
    // Pages keep registration order; Editors are searched from the back, so the entry added last
    // wins.
    std::vector<TPalettePage> Pages;
    std::vector<TPropertyEditorEntry> Editors;
};

TDesignRegistry::TDesignRegistry() : FState(std::make_unique<TState>()) {}

TDesignRegistry::~TDesignRegistry() = default;

TDesignRegistry& TDesignRegistry::Instance()
{
    // The function-local static is initialised once, even when several threads call first, and
    // lives until the program exits.
    static TDesignRegistry registry;
    return registry;
}

void TDesignRegistry::RegisterComponents(const std::string& Page, std::span<const TComponentClass> Classes)
{
    {
        // The lock covers only the palette; the form-class registration that follows runs after it
        // is released, for every class passed.
        std::lock_guard lock(FState->Mutex);
        auto page = std::find_if(FState->Pages.begin(), FState->Pages.end(),
                                 [&](const TState::TPalettePage& p) { return p.Name == Page; });
        // A page named for the first time is appended; page names compare exactly, while class
        // names go through SameText.
        if (page == FState->Pages.end()) page = FState->Pages.insert(FState->Pages.end(), {Page, {}});
        for (const TComponentClass& cls : Classes) {
            auto same = [&](const TComponentClass& c) { return SameText(c.ClassName, cls.ClassName); };
            auto known = std::find_if(page->Classes.begin(), page->Classes.end(), same);
            // A class already on the page under the same name is replaced in place and keeps its
            // position.
            if (known == page->Classes.end()) page->Classes.push_back(cls);
            else *known = cls;
        }
    }
    // Form descriptions may name every class on the palette.
    for (const TComponentClass& cls : Classes) RegisterClass(cls.ClassName, cls.Create);
}

void TDesignRegistry::RegisterPropertyEditor(TTypeKind PropertyType, TPersistentClass ComponentClass,
                                             const std::string& PropertyName, TPropertyEditorFactory EditorClass)
{
    std::lock_guard lock(FState->Mutex);
    auto same = [&](const TPropertyEditorEntry& e) {
        return e.PropertyType == PropertyType && SameText(e.ComponentClass.ClassName, ComponentClass.ClassName) &&
               SameText(e.PropertyName, PropertyName);
    };
    TPropertyEditorEntry entry{PropertyType, std::move(ComponentClass), PropertyName, std::move(EditorClass)};
    auto known = std::find_if(FState->Editors.begin(), FState->Editors.end(), same);
    // An entry with the same type, class and property name is removed before the new one is
    // appended, so re-registration moves it to the back, where lookups find it first.
    if (known != FState->Editors.end()) FState->Editors.erase(known);
    FState->Editors.push_back(std::move(entry));
}

std::vector<std::string> TDesignRegistry::PalettePages() const
{
    std::lock_guard lock(FState->Mutex);
    std::vector<std::string> names;
    for (const auto& page : FState->Pages) names.push_back(page.Name);
    return names;
}

std::vector<std::string> TDesignRegistry::PaletteClassNames(std::string_view Page) const
{
    std::lock_guard lock(FState->Mutex);
    std::vector<std::string> names;
    for (const auto& page : FState->Pages)
        if (page.Name == Page)
            for (const TComponentClass& cls : page.Classes) names.push_back(cls.ClassName);
    return names;
}

bool TDesignRegistry::FindComponentClass(std::string_view ClassName, TComponentClass& Found) const
{
    std::lock_guard lock(FState->Mutex);
    for (const auto& page : FState->Pages)
        for (const TComponentClass& cls : page.Classes)
            if (SameText(cls.ClassName, ClassName)) {
                Found = cls;
                return true;
            }
    return false;
}

bool TDesignRegistry::FindPropertyEditor(std::string_view ClassName, std::string_view PropertyName,
                                         TPropertyEditorEntry& Found) const
{
    std::lock_guard lock(FState->Mutex);
    // Matches on class and property name only, ignoring the property type, and returns the most
    // recently registered match.
    for (auto it = FState->Editors.rbegin(); it != FState->Editors.rend(); ++it)
        if (SameText(it->ComponentClass.ClassName, ClassName) && SameText(it->PropertyName, PropertyName)) {
            Found = *it;
            return true;
        }
    return false;
}

std::unique_ptr<TPropertyEditor> TDesignRegistry::CreatePropertyEditor(IDesigner* Designer,
                                                                       std::vector<TPersistent*> Components,
                                                                       const TPropInfo& Prop) const
{
    // Without a first object there is nothing to test IsInstance against, so no editor is made.
    if (Components.empty() || Components.front() == nullptr) return nullptr;
    TPropertyEditorFactory factory;
    {
        std::lock_guard lock(FState->Mutex);
        // Only the factory is copied under the lock and it is called after release; an entry
        // without IsInstance never matches.
        for (auto it = FState->Editors.rbegin(); it != FState->Editors.rend(); ++it)
            if (it->PropertyType == Prop.Kind && SameText(it->PropertyName, Prop.Name) &&
                it->ComponentClass.IsInstance && it->ComponentClass.IsInstance(*Components.front())) {
                factory = it->Create;
                break;
            }
    }
    const bool several = Components.size() > 1;
    std::unique_ptr<TPropertyEditor> editor;
    if (factory) {
        editor = factory(Designer, std::move(Components), Prop);
    } else {
        // No factory matched, so the property kind decides: enumerations and booleans share
        // TEnumProperty, and any other unlisted kind gets the plain base editor.
        switch (Prop.Kind) {
        case TTypeKind::String:
            editor = std::make_unique<TStringProperty>(Designer, std::move(Components), Prop);
            break;
        case TTypeKind::Enumeration:
        case TTypeKind::Boolean:
            editor = std::make_unique<TEnumProperty>(Designer, std::move(Components), Prop);
            break;
        case TTypeKind::Class:
            editor = std::make_unique<TClassProperty>(Designer, std::move(Components), Prop);
            break;
        default:
            editor = std::make_unique<TPropertyEditor>(Designer, std::move(Components), Prop);
            break;
        }
    }
    // With several objects selected, an editor lacking paMultiSelect is dropped; all four built-in
    // editors include it, so only a registered factory's editor can be refused.
    if (editor && several && !editor->GetAttributes().Contains(paMultiSelect)) return nullptr;
    return editor;
}

size_t TDesignRegistry::PropertyEditorCount() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->Editors.size();
}

void RegisterComponents(const std::string& Page, std::span<const TComponentClass> Classes)
{
    TDesignRegistry::Instance().RegisterComponents(Page, Classes);
}

void RegisterPropertyEditor(TTypeKind PropertyType, TPersistentClass ComponentClass, const std::string& PropertyName,
                            TPropertyEditorFactory EditorClass)
{
    TDesignRegistry::Instance().RegisterPropertyEditor(PropertyType, std::move(ComponentClass), PropertyName,
                                                       std::move(EditorClass));
}

}  // namespace vexa
