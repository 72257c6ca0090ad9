#pragma once

#include <QString>

#include <optional>

// Every question the session asks, by what it asks: a front end that answers without a person (the
// command line, a test) goes by this, never by the wording, which is free to change.
enum class Question {
    ConnectAddress,          // Connect: the device's address and port
    SaveImageFile,           // Save: the image file to write
    SaveStreamConfirm,       // Save from a stream device: read the user partition?
    SaveFtpConfirm,          // Save from an FTP device: read its files?
    RestoreImageFile,        // Restore: the image file to read
    RestoreStreamConfirm,    // Restore to a stream device: overwrite the user partition?
    RestoreFtpConfirm,       // Restore to an FTP device: replace its files?
    RestoreTypedWord,        // Restore: type the word that starts it
    RestoreUnmarkedImage,    // Restore to a stream device: write a file without partition markers?
    RestoreChecksumMismatch, // Restore: write an image that its checksum file refutes?
};

// Every question the window asks and the box for an error that escaped a command. The window uses
// WidgetPrompts; the tests install a scripted implementation that answers in order.
class Prompts {
public:
    enum class Icon { Information, Warning };
    enum class Button { Yes, No };

    // A file dialog's settings: filter in the form "Text (*.ext)", default suffix without the dot.
    struct FileDialog {
        QString filter;
        QString defaultSuffix;
    };

    virtual ~Prompts() = default;

    // Each question comes with its id; caption and text are only for a person to read.
    // One-line input with OK and Cancel; no value when the user cancels.
    virtual std::optional<QString> inputQuery(Question question, const QString& caption,
                                              const QString& prompt, const QString& initial) = 0;
    // Yes and No, Yes the default button unless told otherwise; true for Yes.
    virtual bool confirm(Question question, const QString& caption, const QString& text, Icon icon,
                         Button defaultButton = Button::Yes) = 0;
    // Save dialog: the folder must exist, an existing file needs a confirmation, nothing is created.
    virtual std::optional<QString> saveFile(Question question, const FileDialog& dialog) = 0;
    // Open dialog: the chosen file and its folder must exist.
    virtual std::optional<QString> openFile(Question question, const FileDialog& dialog) = 0;
    // The standard box for an error that escaped a command.
    virtual void showError(const QString& message) = 0;
};
