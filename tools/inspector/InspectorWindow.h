// The design-time host: palette, the components of a form, and their published properties
// edited through the package's property editors.
#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "DesignIntf.h"
#include "FormDocument.h"

class QListWidget;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vexa {

/// Main window of vexa-inspector. It is the designer of the property editors it runs: their
/// Modified marks the form modified and refreshes the shown values.
class TInspectorWindow : public QMainWindow, public IDesigner {
    Q_OBJECT

public:
    explicit TInspectorWindow(QWidget* parent = nullptr);
    ~TInspectorWindow() override;

    /// A new form with one TVexaE140; the form is not modified.
    void NewForm();
    /// Opens a form description; on failure the current form stays and the reason is shown in
    /// the status bar and returned in `error`.
    bool OpenFile(const QString& fileName, QString* error = nullptr);
    /// Writes the form description; clears the modified mark on success.
    bool SaveFile(const QString& fileName, QString* error = nullptr);

    TFormDocument& Document() { return *FDocument; }
    const QString& FileName() const { return FFileName; }
    bool IsModified() const { return FModified; }

    /// Shows the properties of the named object (the form itself included); false if absent.
    bool SelectComponent(const QString& name);
    /// The row of a shown property by its dotted name ("ADC.ControlTable"), or null.
    QTreeWidgetItem* PropertyItem(const QString& dottedName) const;
    /// The button that runs the dialog editor of a shown property, or null.
    QToolButton* EditorButton(const QString& dottedName) const;
    /// Runs the editor's Edit of a shown property with a dialog, as its button does.
    void EditProperty(const QString& dottedName);
    /// Types a value into a shown property as the user does; false (and the old value shown)
    /// when it is refused.
    bool SetPropertyValue(const QString& dottedName, const QString& value);

    /// Marks the form modified and shows the new values.
    void Modified() override;

    QTabWidget* Palette() const { return FPalette; }
    QListWidget* ComponentList() const { return FComponents; }
    QTreeWidget* PropertyTree() const { return FProperties; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct TRow {
        QTreeWidgetItem* Item = nullptr;
        std::unique_ptr<TPropertyEditor> Editor;
        std::string DottedName;
    };

    void BuildMenus();
    void BuildPalette();
    void SetDocument(std::unique_ptr<TFormDocument> doc, const QString& fileName);
    void RefreshComponentList(const QString& select);
    void ShowProperties(TFormNode* node);
    void AddProperties(QTreeWidgetItem* parent, TPersistent& object, const std::string& prefix);
    void RefreshValues();
    void ValueEdited(QTreeWidgetItem* item, int column);
    void ItemActivated(QTreeWidgetItem* item);
    TRow* FindRow(const QTreeWidgetItem* item) const;
    TRow* FindRow(const QString& dottedName) const;
    void RunEditor(TRow& row);
    void SetModified(bool value);
    void UpdateTitle();
    bool SaveAs();
    bool ConfirmDiscard();

    std::unique_ptr<TFormDocument> FDocument;
    QString FFileName;
    bool FModified = false;
    bool FFilling = false;
    TFormNode* FShown = nullptr;
    std::vector<std::unique_ptr<TRow>> FRows;

    QTabWidget* FPalette = nullptr;
    QListWidget* FComponents = nullptr;
    QTreeWidget* FProperties = nullptr;
};

}  // namespace vexa
