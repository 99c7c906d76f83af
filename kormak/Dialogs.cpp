/*
 * Makes the form's file-dialog components into Qt dialogs only when they are needed. Execute
 * either passes the choice to an installed runner, or builds a TOptionDialog through
 * CreateQtDialog, runs it modally and drops it afterwards. TOptionDialog sets the options Qt can
 * handle when it is built, and checks the rest in accept, when the user confirms a name.
 * PublishedProperties exposes Options to the form description, and RegisterDialogClasses lets that
 * description create both dialog classes by name.
 */
#include "Dialogs.h"

#include <QFileInfo>
#include <QMessageBox>

#include "Published.h"

namespace kormak {

using vexa::TComponent;

namespace {

// The Qt dialog as Execute shows it: the options that Qt's dialog does not know itself are
// checked when the user confirms a name.
class TOptionDialog : public QFileDialog {
public:
    TOptionDialog(QWidget* parent, QFileDialog::AcceptMode mode, TOpenOptions options)
        : QFileDialog(parent), FOptions(options)
    {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setAcceptMode(mode);
        const bool open = mode == QFileDialog::AcceptOpen;
        // ExistingFile makes Qt refuse names of missing files. A save dialog always gets AnyFile,
        // so ofFileMustExist has no effect there.
        setFileMode(open && options.Contains(TOpenOption::ofFileMustExist) ? QFileDialog::ExistingFile
                                                                           : QFileDialog::AnyFile);
        // Qt's overwrite confirmation is switched off unless ofOverwritePrompt is set, so without
        // that option an existing name is taken without a question.
        setOption(QFileDialog::DontConfirmOverwrite, !options.Contains(TOpenOption::ofOverwritePrompt));
        setSizeGripEnabled(options.Contains(TOpenOption::ofEnableSizing));
    }

    void accept() override
    {
        const QStringList files = selectedFiles();
        // Only the first selected name is checked. Returning without calling the base class keeps
        // the dialog open, so the user can choose again.
        if (!files.isEmpty() && !ConfirmChoice(files.constFirst())) return;
        QFileDialog::accept();
    }

private:
    // True lets the dialog close. The checks run in this order: a folder passes, then a missing
    // folder is refused, then a missing file may be created.
    bool ConfirmChoice(const QString& name)
    {
        const QFileInfo info(name);
        if (info.isDir()) return true;  // Qt's dialog opens the folder
        // Example: with ofPathMustExist set, the typed name /no/such/x.txt shows a warning about
        // /no/such and the dialog stays open.
        if (FOptions.Contains(TOpenOption::ofPathMustExist) && !info.absoluteDir().exists()) {
            QMessageBox::warning(this, windowTitle(), QStringLiteral("Папка «%1» не существует.").arg(info.absolutePath()));
            return false;
        }
        // Only an open dialog offers to create a file, because a missing name is the normal case
        // when saving.
        if (acceptMode() == QFileDialog::AcceptOpen && FOptions.Contains(TOpenOption::ofCreatePrompt) &&
            !info.exists()) {
            return QMessageBox::question(this, windowTitle(),
                                         QStringLiteral("Файл «%1» не существует.\nСоздать его?").arg(info.fileName())) ==
                   QMessageBox::Yes;
        }
        return true;
    }

    // ConfirmChoice reads ofPathMustExist and ofCreatePrompt from this field; the constructor used
    // its parameter for the other options.
    TOpenOptions FOptions;
};

}  // namespace

TFileDialog::TFileDialog(TComponent* AOwner, QFileDialog::AcceptMode Mode) : TComponent(AOwner), FMode(Mode) {}

const vexa::TPropList& TFileDialog::PublishedProperties() const
{
    // Built once, on the first call: the base component's list plus Options, so a form description
    // can store the option set by name.
    static const vexa::TPropList props = vexa::InheritProperties(
        TComponent::PublishedProperties(),
        {vexa::PublishedProperty<TOpenOptions, TFileDialog>("Options", &TFileDialog::Options, &TFileDialog::SetOptions)});
    return props;
}

std::unique_ptr<QFileDialog> TFileDialog::CreateQtDialog() const
{
    // The owner becomes the Qt parent only if it is a widget; otherwise dynamic_cast yields null
    // and the dialog has no parent. Later changes to the options do not reach a dialog that
    // already exists.
    auto dialog = std::make_unique<TOptionDialog>(dynamic_cast<QWidget*>(Owner()), FMode, FOptions);
    dialog->setObjectName(QString::fromStdString(Name()));
    // An empty InitialDir leaves the folder to Qt.
    if (!FInitialDir.isEmpty()) dialog->setDirectory(FInitialDir);
    return dialog;
}

bool TFileDialog::Execute()
{
    std::optional<QString> chosen;
    if (FRunner) {
        chosen = FRunner(*this);
    } else {
        const std::unique_ptr<QFileDialog> dialog = CreateQtDialog();
        // The dialog is destroyed when this branch ends, so no Qt dialog outlives Execute.
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            chosen = dialog->selectedFiles().constFirst();
    }
    // A cancel, or an empty name from the runner, leaves FFileName unchanged.
    if (!chosen || chosen->isEmpty()) return false;
    FFileName = *chosen;
    return true;
}

void RegisterDialogClasses()
{
    vexa::RegisterClass("TOpenDialog", [](TComponent* owner) { return new TOpenDialog(owner); });
    vexa::RegisterClass("TSaveDialog", [](TComponent* owner) { return new TSaveDialog(owner); });
}

}  // namespace kormak
