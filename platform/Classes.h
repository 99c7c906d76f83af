// Objects, persistent objects with published properties, and owner-owned components.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

class TObject;
class TPersistent;
class TComponent;

/// Notification event: (Sender).
using TNotifyEvent = std::function<void(TObject* Sender)>;

/// Root of the object model.
class TObject {
public:
    virtual ~TObject() = default;
    /// Class name as the text form writes it ("TVexaE140").
    virtual std::string ClassName() const { return "TObject"; }
};

/// Kinds of published property values.
enum class TTypeKind { Integer, Cardinal, Float, Boolean, String, Enumeration, Set, Class };

/// One published property: how to read and write it as text-form value text.
/// Value text is the literal as the text form writes it: 12, 200.5, True, 'text', V, [a, b].
struct TPropInfo {
    std::string Name;
    TTypeKind Kind = TTypeKind::Integer;
    std::function<std::string(const TPersistent&)> GetText;
    /// Throws EPropertyError when the text is not a value of the property's type.
    std::function<void(TPersistent&, std::string_view)> SetText;
    /// True when the value equals the declared default (never for properties without one).
    std::function<bool(const TPersistent&)> IsDefault;
    /// For Class properties: the sub-object whose properties are stored under "Name.".
    std::function<TPersistent*(TPersistent&)> SubObject;
    /// Enumeration/set member names by ordinal.
    std::vector<std::string> Members;
    bool ReadOnly = false;
    bool Stored = true;
};

using TPropList = std::vector<TPropInfo>;

/// Raised for a property that does not exist or a value it cannot take.
class EPropertyError;

/// An object whose published properties are streamed with the form that holds it.
class TPersistent : public TObject {
public:
    std::string ClassName() const override { return "TPersistent"; }
    /// Published properties, base class first.
    virtual const TPropList& PublishedProperties() const;
    /// The property named `name` (case-insensitive), or null.
    const TPropInfo* FindProperty(std::string_view name) const;
};

/// A persistent object owned by another component; an owner deletes what it owns.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string ClassName() const override { return "TComponent"; }
    const TPropList& PublishedProperties() const override;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }
    /// Owned component with this name (case-insensitive), or null.
    TComponent* FindComponent(std::string_view name) const;
    /// Frees every owned component, last first.
    void DestroyComponents();

private:
    void InsertComponent(TComponent* child) { FComponents.push_back(child); }
    void RemoveComponent(TComponent* child);

    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TComponent*> FComponents;
};

/// Creates a component of a registered class for the text form reader.
using TComponentFactory = std::function<TComponent*(TComponent* owner)>;
/// Registers a class that form descriptions may name.
void RegisterClass(const std::string& className, TComponentFactory factory);
/// Factory of a registered class, or empty.
TComponentFactory FindClass(std::string_view className);

/// Case-insensitive ASCII comparison of identifiers.
bool SameText(std::string_view a, std::string_view b);

}  // namespace vexa
