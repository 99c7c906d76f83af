// The design-time interface: palette registration, property editors and the registry a host
// (a form designer, an inspector, a test) queries to build its palette and run editors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ComponentStack.h"
#include "PackageExport.h"

namespace vexa {

/// What a property editor offers the inspector, by bit number.
enum TPropertyAttribute : uint8_t {
    paValueList,              ///< the value is picked from GetValues
    paSubProperties,          ///< the value has properties of its own (a sub-object)
    paDialog,                 ///< Edit opens a dialog; the inspector shows a button for it
    paMultiSelect,            ///< offered while several objects are selected
    paAutoUpdate,             ///< SetValue on every keystroke
    paSortList,               ///< GetValues sorted
    paReadOnly,               ///< the value text cannot be typed in
    paRevertable,             ///< the value can be reset to its inherited one
    paFullWidthName,          ///< the name takes the whole row
    paVolatileSubProperties,  ///< sub-properties change with the value
    paVCL,                    ///< reserved
    paNotNestable,            ///< not shown inside a sub-object
};

/// Set of property attributes; {paDialog, paReadOnly} has the value 68.
using TPropertyAttributes = TSet<TPropertyAttribute, 12>;

/// What the host designer offers to a running property editor.
class VEXA_PACKAGE_API IDesigner {
public:
    /// The edited objects changed: the form is to be marked modified and redrawn.
    virtual void Modified() = 0;

protected:
    ~IDesigner() = default;
};

/// Edits one published property of the selected objects. The host creates one per inspected
/// property through the registry and drops it when the selection changes; an editor holds no
/// state of its own beyond what it was created with.
class VEXA_PACKAGE_API TPropertyEditor {
public:
    /// `components` are the selected objects (at least one), `prop` the property of the first
    /// one; all must outlive the editor.
    TPropertyEditor(IDesigner* designer, std::vector<TPersistent*> components, const TPropInfo& prop);
    virtual ~TPropertyEditor();
    TPropertyEditor(const TPropertyEditor&) = delete;
    TPropertyEditor& operator=(const TPropertyEditor&) = delete;

    /// What the inspector may do with the value: paMultiSelect and paRevertable, plus paReadOnly
    /// for a read-only property.
    virtual TPropertyAttributes GetAttributes() const;
    /// Runs the editor's dialog; the base has none and does nothing.
    virtual void Edit();
    /// Value as the inspector shows it: the value text of the first object.
    virtual std::string GetValue() const;
    /// Writes value text into every selected object, then calls Modified. Throws
    /// EPropertyError for text the property cannot take.
    virtual void SetValue(const std::string& Value);
    /// Choices of a paValueList property (enumeration member names); empty otherwise.
    virtual std::vector<std::string> GetValues() const;

    /// The Index-th edited object, null outside the selection.
    TPersistent* GetComponent(int Index) const;
    /// Number of edited objects.
    int PropCount() const { return static_cast<int>(FComponents.size()); }
    /// The edited property.
    const TPropInfo& GetPropInfo() const { return FProp; }
    /// Name of the edited property.
    const std::string& GetName() const { return FProp.Name; }
    /// Tells the designer that the edited objects changed.
    void Modified();
    IDesigner* Designer() const { return FDesigner; }

private:
    IDesigner* FDesigner;
    std::vector<TPersistent*> FComponents;
    TPropInfo FProp;
};

/// Editor of a string property: the inspector shows and takes the plain text (no quotes).
class VEXA_PACKAGE_API TStringProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    /// paMultiSelect and paRevertable, plus paReadOnly for a read-only property.
    TPropertyAttributes GetAttributes() const override;
    std::string GetValue() const override;
    void SetValue(const std::string& Value) override;
};

/// Editor of an enumeration or Boolean property: the value is one of its member names.
class VEXA_PACKAGE_API TEnumProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    TPropertyAttributes GetAttributes() const override;
    std::vector<std::string> GetValues() const override;
};

/// Editor of a sub-object property: no value of its own, its properties are shown below it.
class VEXA_PACKAGE_API TClassProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    TPropertyAttributes GetAttributes() const override;
    std::string GetValue() const override;
};

/// Creates an editor for the selected objects and the property.
using TPropertyEditorFactory =
    std::function<std::unique_ptr<TPropertyEditor>(IDesigner*, std::vector<TPersistent*>, const TPropInfo&)>;

/// An editor factory for editor class E.
template <class E>
TPropertyEditorFactory PropertyEditorClass()
{
    return [](IDesigner* d, std::vector<TPersistent*> c, const TPropInfo& p) -> std::unique_ptr<TPropertyEditor> {
        return std::make_unique<E>(d, std::move(c), p);
    };
}

/// A class as the design-time interface names it: its name and a test for its instances
/// (descendants included).
struct TPersistentClass {
    std::string ClassName;
    std::function<bool(const TPersistent&)> IsInstance;
};

/// The class reference of C.
template <class C>
TPersistentClass PersistentClass(std::string className)
{
    return {std::move(className), [](const TPersistent& o) { return dynamic_cast<const C*>(&o) != nullptr; }};
}

/// A component class for the palette: its name and how to create one owned by a form.
struct TComponentClass {
    std::string ClassName;
    TComponentFactory Create;
};

/// The palette entry of component class C.
template <class C>
TComponentClass ComponentClass(std::string className)
{
    return {std::move(className), [](TComponent* owner) -> TComponent* { return new C(owner); }};
}

/// One registered property editor: for properties of kind PropertyType named PropertyName of
/// objects of ComponentClass.
struct TPropertyEditorEntry {
    TTypeKind PropertyType = TTypeKind::String;
    TPersistentClass ComponentClass;
    std::string PropertyName;
    TPropertyEditorFactory Create;
};

/// Everything the loaded packages registered. The queries are virtual so that a host that
/// opened the package with dlopen can use the registry through the pointer alone.
class VEXA_PACKAGE_API TDesignRegistry {
public:
    /// The process-wide registry.
    static TDesignRegistry& Instance();

    virtual ~TDesignRegistry();

    /// Puts the classes on the palette page (created on first use, pages kept in order of
    /// registration) and registers them for form descriptions. A class already on the page
    /// is not added twice.
    virtual void RegisterComponents(const std::string& Page, std::span<const TComponentClass> Classes);
    /// Binds an editor to one property; a later registration for the same type, class and
    /// property replaces the earlier one.
    virtual void RegisterPropertyEditor(TTypeKind PropertyType, TPersistentClass ComponentClass,
                                        const std::string& PropertyName, TPropertyEditorFactory EditorClass);

    /// Palette pages in order of registration.
    virtual std::vector<std::string> PalettePages() const;
    /// Class names on a page, in order of registration; empty for an unknown page.
    virtual std::vector<std::string> PaletteClassNames(std::string_view Page) const;
    /// A palette class by name (case-insensitive); false when no page holds it.
    virtual bool FindComponentClass(std::string_view ClassName, TComponentClass& Found) const;
    /// The editor registered for this class name and property (exact class, case-insensitive).
    virtual bool FindPropertyEditor(std::string_view ClassName, std::string_view PropertyName,
                                    TPropertyEditorEntry& Found) const;
    /// The editor of the property `prop` of the selected objects: the registered one whose
    /// class matches the first object (the latest registration wins), else the default editor
    /// of the property's kind. Null for an empty selection, and when several objects are
    /// selected and the editor does not have paMultiSelect (the property is not offered).
    virtual std::unique_ptr<TPropertyEditor> CreatePropertyEditor(IDesigner* Designer,
                                                                  std::vector<TPersistent*> Components,
                                                                  const TPropInfo& Prop) const;
    /// Number of registered property editors.
    virtual size_t PropertyEditorCount() const;

protected:
    TDesignRegistry();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

/// Puts component classes on a palette page of the process-wide registry.
VEXA_PACKAGE_API void RegisterComponents(const std::string& Page, std::span<const TComponentClass> Classes);
/// Binds an editor class to one property of a class in the process-wide registry.
VEXA_PACKAGE_API void RegisterPropertyEditor(TTypeKind PropertyType, TPersistentClass ComponentClass,
                                             const std::string& PropertyName, TPropertyEditorFactory EditorClass);

}  // namespace vexa
