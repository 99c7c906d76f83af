/*
 * The inspector's main window: palette tabs from the design registry, a list of the form's
 * objects, and a property tree for the selected one. It holds one TFormDocument. Each property row
 * pairs a tree item with a property editor, and the rows are rebuilt whenever the selection or the
 * document changes. FFilling marks programmatic changes to the tree so that itemChanged reaches
 * ValueEdited only for user edits. Renames are applied after the current handler returns, because
 * refreshing the list rebuilds the tree that raised the edit.
 */
#include "InspectorWindow.h"

#include <QAction>
#include <QBitmap>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

#include "Package.h"
#include "Published.h"

namespace vexa {
namespace {

// Column 2 holds the "…" button of properties edited in a dialog.
constexpr int ValueColumn = 1;
constexpr int ButtonColumn = 2;
// List items keep the object's name under this role, separate from their "name: class" text.
constexpr int NameRole = Qt::UserRole + 1;
// The class of the one component a new form starts with.
const char* const NewFormClass = "TVexaE140";

QString ToQ(const std::string& s) { return QString::fromStdString(s); }

// A palette bitmap with its bottom-left colour as the transparent one.
QIcon PaletteIcon(const std::string& className)
{
    const QImage image = PaletteBitmap(className);
    // A class without a bitmap gets an empty icon, so its button keeps its text.
    if (image.isNull()) return {};
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(image.pixel(0, image.height() - 1))));
    return QIcon(pixmap);
}

}  // namespace

// Edits the value column only: a list of the editor's values for paValueList properties, a
// line of text otherwise.
class TValueDelegate : public QStyledItemDelegate {
public:
    explicit TValueDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Only the value column is editable in place. Names and button cells get no editor.
        if (index.column() != ValueColumn) return nullptr;
        // AddProperties stores the value list under Qt::UserRole. Rows without one get the default
        // line editor.
        const QStringList values = index.data(Qt::UserRole).toStringList();
        if (!values.isEmpty()) {
            auto* list = new QComboBox(parent);
            list->addItems(values);
            return list;
        }
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
};

TInspectorWindow::TInspectorWindow(QWidget* parent) : QMainWindow(parent)
{
    // The package is registered before BuildPalette reads the registry's pages.
    RegisterVexaPackage();
    BuildMenus();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    FPalette = new QTabWidget(central);
    FPalette->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(FPalette);
    auto* splitter = new QSplitter(Qt::Horizontal, central);
    FComponents = new QListWidget(splitter);
    FProperties = new QTreeWidget(splitter);
    FProperties->setColumnCount(3);
    FProperties->setHeaderLabels({QStringLiteral("Свойство"), QStringLiteral("Значение"), QString()});
    FProperties->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    FProperties->header()->setSectionResizeMode(ValueColumn, QHeaderView::Stretch);
    FProperties->header()->setSectionResizeMode(ButtonColumn, QHeaderView::Fixed);
    FProperties->header()->setStretchLastSection(false);
    FProperties->header()->resizeSection(ButtonColumn, 28);
    FProperties->setItemDelegate(new TValueDelegate(this));
    // Editing starts on F2 or on a click into an already selected item. ItemActivated handles
    // double clicks.
    FProperties->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    splitter->addWidget(FComponents);
    splitter->addWidget(FProperties);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
    resize(760, 560);

    BuildPalette();
    connect(FComponents, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        ShowProperties(current != nullptr ? FDocument->FindNode(current->data(NameRole).toString().toStdString())
                                          : nullptr);
    });
    connect(FProperties, &QTreeWidget::itemChanged, this, &TInspectorWindow::ValueEdited);
    connect(FProperties, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { ItemActivated(item); });
    // The first document is set last, after every widget and connection exists, since setting it
    // fills the list and the tree.
    NewForm();
}

TInspectorWindow::~TInspectorWindow()
{
    // Editors refer to the form's objects: drop them first.
    FRows.clear();
}

void TInspectorWindow::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Файл"));
    // New and Open first ask whether to keep unsaved changes. Cancelling leaves the current form.
    file->addAction(QStringLiteral("&Новая форма"), QKeySequence::New, this, [this] {
        if (ConfirmDiscard()) NewForm();
    });
    file->addAction(QStringLiteral("&Открыть…"), QKeySequence::Open, this, [this] {
        if (!ConfirmDiscard()) return;
        const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Открыть форму"), FFileName);
        if (!name.isEmpty()) OpenFile(name);
    });
    file->addAction(QStringLiteral("&Сохранить"), QKeySequence::Save, this, [this] {
        // A form never saved has no file name, so Save falls back to Save As.
        if (FFileName.isEmpty()) SaveAs();
        else SaveFile(FFileName);
    });
    file->addAction(QStringLiteral("Сохранить &как…"), QKeySequence::SaveAs, this, [this] { SaveAs(); });
    file->addSeparator();
    file->addAction(QStringLiteral("&Выход"), QKeySequence::Quit, this, &QWidget::close);
}

void TInspectorWindow::BuildPalette()
{
    TDesignRegistry& registry = TDesignRegistry::Instance();
    for (const std::string& page : registry.PalettePages()) {
        auto* tab = new QWidget(FPalette);
        auto* row = new QHBoxLayout(tab);
        row->setContentsMargins(4, 4, 4, 4);
        for (const std::string& className : registry.PaletteClassNames(page)) {
            auto* button = new QToolButton(tab);
            button->setObjectName(ToQ(className));
            button->setToolTip(ToQ(className));
            button->setText(ToQ(className));
            const QIcon icon = PaletteIcon(className);
            if (!icon.isNull()) {
                button->setIcon(icon);
                button->setIconSize(QSize(24, 24));
                button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            }
            // The class is looked up again at click time. The new component is selected by the
            // name the document gave it.
            connect(button, &QToolButton::clicked, this, [this, className] {
                TComponentClass cls;
                if (!TDesignRegistry::Instance().FindComponentClass(className, cls)) return;
                const std::string name = FDocument->AddComponent(cls).Name;
                SetModified(true);
                RefreshComponentList(ToQ(name));
            });
            row->addWidget(button);
        }
        row->addStretch(1);
        FPalette->addTab(tab, ToQ(page));
    }
}

void TInspectorWindow::NewForm()
{
    SetDocument(TFormDocument::NewForm(NewFormClass), QString());
}

bool TInspectorWindow::OpenFile(const QString& fileName, QString* error)
{
    QString why;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("Не удалось открыть %1: %2").arg(fileName, file.errorString());
    } else {
        try {
            // FromText throws before SetDocument on malformed text, so a failed open leaves the
            // current document shown.
            SetDocument(TFormDocument::FromText(file.readAll().toStdString()), fileName);
            statusBar()->showMessage(QStringLiteral("Открыт %1").arg(fileName));
            return true;
        } catch (const std::exception& e) {
            why = QStringLiteral("%1: %2").arg(fileName, QString::fromUtf8(e.what()));
        }
    }
    // Failures go to the status bar and, when asked, to *error. The return value tells the caller
    // whether the form was replaced.
    statusBar()->showMessage(why);
    if (error != nullptr) *error = why;
    return false;
}

bool TInspectorWindow::SaveFile(const QString& fileName, QString* error)
{
    QFile file(fileName);
    const QByteArray text = QByteArray::fromStdString(FDocument->ToText());
    // Failing to open, a short write and a failed flush are all reported as one save error.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() || !file.flush()) {
        const QString why = QStringLiteral("Не удалось сохранить %1: %2").arg(fileName, file.errorString());
        statusBar()->showMessage(why);
        if (error != nullptr) *error = why;
        return false;
    }
    // The file name and the modified flag change only after a successful save.
    FFileName = fileName;
    SetModified(false);
    statusBar()->showMessage(QStringLiteral("Сохранён %1").arg(fileName));
    return true;
}

bool TInspectorWindow::SaveAs()
{
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить форму"), FFileName);
    // Cancelling the dialog counts as not saved.
    return !name.isEmpty() && SaveFile(name);
}

bool TInspectorWindow::ConfirmDiscard()
{
    if (!FModified) return true;
    const auto answer =
        QMessageBox::question(this, QStringLiteral("vexa-inspector"), QStringLiteral("Сохранить изменения формы?"),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return false;
    // Choosing Save returns the save's result, so a failed or cancelled save keeps the form open.
    if (answer == QMessageBox::Save) return FFileName.isEmpty() ? SaveAs() : SaveFile(FFileName);
    return true;
}

void TInspectorWindow::closeEvent(QCloseEvent* event)
{
    if (ConfirmDiscard()) event->accept();
    else event->ignore();
}

void TInspectorWindow::SetDocument(std::unique_ptr<TFormDocument> doc, const QString& fileName)
{
    // Rows and editors refer to the old document's objects, so they are dropped before that
    // document is destroyed by the assignment below.
    ShowProperties(nullptr);
    FDocument = std::move(doc);
    FFileName = fileName;
    SetModified(false);
    const std::vector<TFormNode*> nodes = FDocument->Nodes();
    // The first object below the root is selected, or the root when the form is empty.
    RefreshComponentList(nodes.empty() ? ToQ(FDocument->Root().Name()) : ToQ(nodes.front()->Name));
}

void TInspectorWindow::RefreshComponentList(const QString& select)
{
    // With signals blocked, currentItemChanged does not fire during the rebuild; the tree is
    // filled once, at the end.
    const QSignalBlocker block(FComponents);
    FComponents->clear();
    auto add = [this](const std::string& name, const std::string& className) {
        auto* item = new QListWidgetItem(ToQ(name + ": " + className), FComponents);
        item->setData(NameRole, ToQ(name));
    };
    add(FDocument->Root().Name(), FDocument->RootNode().ClassName);
    for (TFormNode* node : FDocument->Nodes())
        add(node->Component != nullptr ? node->Component->Name() : node->Name, node->ClassName);
    int row = 0;
    for (int i = 0; i < FComponents->count(); ++i)
        if (FComponents->item(i)->data(NameRole).toString().compare(select, Qt::CaseInsensitive) == 0) row = i;
    FComponents->setCurrentRow(row);
    ShowProperties(FDocument->FindNode(FComponents->item(row)->data(NameRole).toString().toStdString()));
}

bool TInspectorWindow::SelectComponent(const QString& name)
{
    for (int i = 0; i < FComponents->count(); ++i)
        if (FComponents->item(i)->data(NameRole).toString().compare(name, Qt::CaseInsensitive) == 0) {
            // Signals are not blocked here, so currentItemChanged shows the selected object's
            // properties.
            FComponents->setCurrentRow(i);
            return true;
        }
    return false;
}

void TInspectorWindow::ShowProperties(TFormNode* node)
{
    // Building the tree sets item texts, which emits itemChanged. FFilling makes ValueEdited
    // ignore those.
    FFilling = true;
    FProperties->clear();
    FRows.clear();
    FShown = node;
    if (node != nullptr) {
        if (node->Component != nullptr) AddProperties(nullptr, *node->Component, "");
        for (const std::string& line : node->RawLines) {
            // Kept lines are split at the first '=' and shown greyed. They get no row, so
            // ValueEdited and ItemActivated ignore them.
            const size_t eq = line.find('=');
            auto* item = new QTreeWidgetItem(FProperties);
            item->setText(0, ToQ(eq == std::string::npos ? line : line.substr(0, eq)).trimmed());
            item->setText(ValueColumn, eq == std::string::npos ? QString() : ToQ(line.substr(eq + 1)).trimmed());
            item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
            item->setForeground(ValueColumn, palette().brush(QPalette::Disabled, QPalette::Text));
            item->setToolTip(0, QStringLiteral("Не публикуется пакетом; сохраняется без изменений"));
        }
        FProperties->expandAll();
    }
    FFilling = false;
}

void TInspectorWindow::AddProperties(QTreeWidgetItem* parent, TPersistent& object, const std::string& prefix)
{
    TDesignRegistry& registry = TDesignRegistry::Instance();
    for (const TPropInfo& prop : object.PublishedProperties()) {
        std::unique_ptr<TPropertyEditor> editor = registry.CreatePropertyEditor(this, {&object}, prop);
        // Properties the registry gives no editor are left out of the tree.
        if (!editor) continue;
        auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FProperties);
        const TPropertyAttributes attrs = editor->GetAttributes();
        item->setText(0, ToQ(prop.Name));
        item->setText(ValueColumn, ToQ(editor->GetValue()));
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // A value is editable only when neither the editor nor the property is read-only and the
        // property is not a class-kind sub-object.
        if (!attrs.Contains(paReadOnly) && !prop.ReadOnly && prop.Kind != TTypeKind::Class) flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
        if (prop.ReadOnly) item->setForeground(ValueColumn, palette().brush(QPalette::Disabled, QPalette::Text));
        if (attrs.Contains(paValueList)) {
            QStringList values;
            for (const std::string& v : editor->GetValues()) values << ToQ(v);
            item->setData(ValueColumn, Qt::UserRole, values);
        }
        auto row = std::make_unique<TRow>();
        row->Item = item;
        row->DottedName = prefix + prop.Name;
        row->Editor = std::move(editor);
        TRow* rowPtr = row.get();
        FRows.push_back(std::move(row));
        if (attrs.Contains(paDialog)) {
            auto* button = new QToolButton(FProperties);
            button->setText(QStringLiteral("…"));
            button->setToolTip(QStringLiteral("Изменить в диалоге"));
            // rowPtr points into a row owned by FRows. The button is rebuilt together with the
            // rows in ShowProperties.
            connect(button, &QToolButton::clicked, this, [this, rowPtr] { RunEditor(*rowPtr); });
            FProperties->setItemWidget(item, ButtonColumn, button);
        }
        if (prop.Kind == TTypeKind::Class && prop.SubObject)
            if (TPersistent* sub = prop.SubObject(object)) AddProperties(item, *sub, prefix + prop.Name + ".");
    }
}

void TInspectorWindow::RefreshValues()
{
    // Rows are re-read from their editors, since one change can show in other rows; FFilling keeps
    // these updates from being taken as edits.
    FFilling = true;
    for (const auto& row : FRows)
        if (row->Editor) row->Item->setText(ValueColumn, ToQ(row->Editor->GetValue()));
    FFilling = false;
}

void TInspectorWindow::ValueEdited(QTreeWidgetItem* item, int column)
{
    if (FFilling || column != ValueColumn) return;
    TRow* row = FindRow(item);
    if (row == nullptr || !row->Editor) return;
    const std::string text = item->text(ValueColumn).toStdString();
    // An unchanged value is not written, so committing an editor without a change does nothing.
    if (text == row->Editor->GetValue()) return;
    // Only the top-level Name property counts as a rename; the list shows names, so it must be
    // rebuilt afterwards.
    const bool renaming = SameText(row->DottedName, "Name");
    try {
        row->Editor->SetValue(text);
    } catch (const std::exception& e) {
        statusBar()->showMessage(QStringLiteral("%1: %2").arg(ToQ(row->DottedName), QString::fromUtf8(e.what())));
        // A refused value is replaced by the editor's current value, so the tree never shows a
        // value the object does not hold.
        RefreshValues();
        return;
    }
    if (renaming && FShown != nullptr && FShown->Component != nullptr) {
        // The list shows names; rebuilding it rebuilds this tree, so leave the handler first.
        const QString name = ToQ(FShown->Component->Name());
        QMetaObject::invokeMethod(this, [this, name] { RefreshComponentList(name); }, Qt::QueuedConnection);
    }
}

void TInspectorWindow::ItemActivated(QTreeWidgetItem* item)
{
    TRow* row = FindRow(item);
    if (row == nullptr || !row->Editor) return;
    // Dialog properties open their dialog on double click. Others start in-place editing, if they
    // are editable.
    if (row->Editor->GetAttributes().Contains(paDialog)) RunEditor(*row);
    else if (item->flags().testFlag(Qt::ItemIsEditable)) FProperties->editItem(item, ValueColumn);
}

void TInspectorWindow::RunEditor(TRow& row)
{
    try {
        // An editor's error is shown in the status bar. Values are re-read either way, since the
        // dialog may have changed several properties.
        row.Editor->Edit();
    } catch (const std::exception& e) {
        statusBar()->showMessage(QStringLiteral("%1: %2").arg(ToQ(row.DottedName), QString::fromUtf8(e.what())));
    }
    RefreshValues();
}

void TInspectorWindow::EditProperty(const QString& dottedName)
{
    // Looks the row up by dotted name, ignoring case; unknown names and rows without an editor do
    // nothing.
    if (TRow* row = FindRow(dottedName); row != nullptr && row->Editor) RunEditor(*row);
}

bool TInspectorWindow::SetPropertyValue(const QString& dottedName, const QString& value)
{
    TRow* row = FindRow(dottedName);
    // Non-editable rows are refused at once, without touching the tree.
    if (row == nullptr || !row->Editor || !row->Item->flags().testFlag(Qt::ItemIsEditable)) return false;
    // setText emits itemChanged at once, so ValueEdited runs before this returns.
    row->Item->setText(ValueColumn, value);
    // ValueEdited has written the value, or shown the old one again.
    return row->Item->text(ValueColumn) == value;
}

TInspectorWindow::TRow* TInspectorWindow::FindRow(const QTreeWidgetItem* item) const
{
    for (const auto& row : FRows)
        if (row->Item == item) return row.get();
    return nullptr;
}

TInspectorWindow::TRow* TInspectorWindow::FindRow(const QString& dottedName) const
{
    for (const auto& row : FRows)
        if (QString::fromStdString(row->DottedName).compare(dottedName, Qt::CaseInsensitive) == 0) return row.get();
    return nullptr;
}

QTreeWidgetItem* TInspectorWindow::PropertyItem(const QString& dottedName) const
{
    const TRow* row = FindRow(dottedName);
    return row != nullptr ? row->Item : nullptr;
}

QToolButton* TInspectorWindow::EditorButton(const QString& dottedName) const
{
    const TRow* row = FindRow(dottedName);
    // Null for rows that have no dialog button.
    return row != nullptr ? qobject_cast<QToolButton*>(FProperties->itemWidget(row->Item, ButtonColumn)) : nullptr;
}

void TInspectorWindow::Modified()
{
    // The flag goes to the title; every row is re-read, since the change may show in several rows.
    SetModified(true);
    RefreshValues();
}

void TInspectorWindow::SetModified(bool value)
{
    FModified = value;
    UpdateTitle();
}

void TInspectorWindow::UpdateTitle()
{
    // Unsaved forms show the root's name. "Form1" covers the moment before any document is set.
    const QString shown = FFileName.isEmpty() ? ToQ(FDocument ? FDocument->Root().Name() : std::string("Form1"))
                                              : QFileInfo(FFileName).fileName();
    // Qt shows the "[*]" placeholder as a mark only while windowModified is set.
    setWindowTitle(QStringLiteral("%1[*] — vexa-inspector").arg(shown));
    setWindowModified(FModified);
}

}  // namespace vexa
