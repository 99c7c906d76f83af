// File dialogs as components: created from a form description, options stored there.
#pragma once

#include <QFileDialog>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Classes.h"
#include "Sets.h"

namespace kormak {

/// Options of a file dialog.
enum class TOpenOption : uint8_t {
    ofOverwritePrompt,  ///< save: confirm before an existing file is chosen
    ofHideReadOnly,     ///< no read-only box (these dialogs never show one)
    ofPathMustExist,    ///< the folder of a typed name must exist
    ofFileMustExist,    ///< open: only existing files can be chosen
    ofCreatePrompt,     ///< open: a missing file is chosen only after the user agrees to create it
    ofEnableSizing,     ///< a size grip
};

using TOpenOptions = vexa::TSet<TOpenOption, 6>;

/// File dialog component of the form. The Qt dialog itself (Qt's own, not the desktop's, so
/// that the options behave alike everywhere) exists only while Execute shows it, so a window
/// keeps no file-system watcher thread running for dialogs nobody opens.
class TFileDialog : public vexa::TComponent {
public:
    /// Replaces the modal run (tests): returns the chosen file name, or nothing for a cancel.
    /// No Qt dialog is made then.
    using TRunner = std::function<std::optional<QString>(const TFileDialog& Dialog)>;

    TFileDialog(vexa::TComponent* AOwner, QFileDialog::AcceptMode Mode);

    const vexa::TPropList& PublishedProperties() const override;

    TOpenOptions Options() const { return FOptions; }
    void SetOptions(TOpenOptions Value) { FOptions = Value; }
    /// Folder the dialog opens in.
    const QString& InitialDir() const { return FInitialDir; }
    void SetInitialDir(const QString& Value) { FInitialDir = Value; }
    /// The name chosen last (kept when the dialog is cancelled).
    const QString& FileName() const { return FFileName; }
    /// Opening or saving.
    QFileDialog::AcceptMode AcceptMode() const { return FMode; }

    /// Shows the dialog modally over the owner's window; true and FileName set when the user
    /// confirms a file.
    bool Execute();
    void SetRunner(TRunner Runner) { FRunner = std::move(Runner); }
    /// The Qt dialog as Execute shows it, parented to the owner's window.
    std::unique_ptr<QFileDialog> CreateQtDialog() const;

private:
    QFileDialog::AcceptMode FMode;
    TOpenOptions FOptions;
    QString FInitialDir;
    QString FFileName;
    TRunner FRunner;
};

/// Dialog for choosing a file to open.
class TOpenDialog : public TFileDialog {
public:
    explicit TOpenDialog(vexa::TComponent* AOwner) : TFileDialog(AOwner, QFileDialog::AcceptOpen) {}
    std::string ClassName() const override { return "TOpenDialog"; }
};

/// Dialog for choosing a file name to save under.
class TSaveDialog : public TFileDialog {
public:
    explicit TSaveDialog(vexa::TComponent* AOwner) : TFileDialog(AOwner, QFileDialog::AcceptSave) {}
    std::string ClassName() const override { return "TSaveDialog"; }
};

/// Registers TOpenDialog and TSaveDialog for form descriptions.
void RegisterDialogClasses();

}  // namespace kormak

template <>
struct vexa::TEnumTraits<kormak::TOpenOption> {
    static constexpr std::array<std::string_view, 6> Names{
        "ofOverwritePrompt", "ofHideReadOnly", "ofPathMustExist", "ofFileMustExist", "ofCreatePrompt", "ofEnableSizing",
    };
};
