#include "Dialogs.h"

#include <QFileInfo>
#include <QMessageBox>

#include "Published.h"

namespace kormak {

using vexa::TComponent;

TFileDialog::TFileDialog(TComponent* AOwner, QFileDialog::AcceptMode mode)
    : QFileDialog(dynamic_cast<QWidget*>(AOwner)), TComponent(AOwner)
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(mode);
    setModal(true);
    SetOptions(FOptions);
}

const vexa::TPropList& TFileDialog::PublishedProperties() const
{
    static const vexa::TPropList props = vexa::InheritProperties(
        TComponent::PublishedProperties(),
        {vexa::PublishedProperty<TOpenOptions, TFileDialog>("Options", &TFileDialog::Options, &TFileDialog::SetOptions)});
    return props;
}

void TFileDialog::SetOptions(TOpenOptions Value)
{
    FOptions = Value;
    const bool open = acceptMode() == QFileDialog::AcceptOpen;
    setFileMode(open && Value.Contains(TOpenOption::ofFileMustExist) ? QFileDialog::ExistingFile
                                                                     : QFileDialog::AnyFile);
    setOption(QFileDialog::DontConfirmOverwrite, !Value.Contains(TOpenOption::ofOverwritePrompt));
    setSizeGripEnabled(Value.Contains(TOpenOption::ofEnableSizing));
}

void TFileDialog::SetInitialDir(const QString& Value)
{
    FInitialDir = Value;
    setDirectory(Value);
}

bool TFileDialog::Execute()
{
    std::optional<QString> chosen;
    if (FRunner) {
        chosen = FRunner(*this);
    } else {
        if (!FInitialDir.isEmpty()) setDirectory(FInitialDir);
        if (exec() == QDialog::Accepted && !selectedFiles().isEmpty()) chosen = selectedFiles().constFirst();
    }
    if (!chosen || chosen->isEmpty()) return false;
    FFileName = *chosen;
    return true;
}

void TFileDialog::accept()
{
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && !ConfirmChoice(files.constFirst())) return;
    QFileDialog::accept();
}

bool TFileDialog::ConfirmChoice(const QString& name)
{
    const QFileInfo info(name);
    if (FOptions.Contains(TOpenOption::ofPathMustExist) && !info.absoluteDir().exists()) {
        QMessageBox::warning(this, windowTitle(), tr("Папка «%1» не существует.").arg(info.absolutePath()));
        return false;
    }
    if (acceptMode() == QFileDialog::AcceptOpen && FOptions.Contains(TOpenOption::ofCreatePrompt) && !info.exists()) {
        return QMessageBox::question(this, windowTitle(),
                                     tr("Файл «%1» не существует.\nСоздать его?").arg(info.fileName())) ==
               QMessageBox::Yes;
    }
    return true;
}

void RegisterDialogClasses()
{
    vexa::RegisterClass("TOpenDialog", [](TComponent* owner) { return new TOpenDialog(owner); });
    vexa::RegisterClass("TSaveDialog", [](TComponent* owner) { return new TSaveDialog(owner); });
}

}  // namespace kormak
