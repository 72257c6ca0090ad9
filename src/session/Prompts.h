#pragma once

#include <QString>

#include <optional>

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

    // One-line input with OK and Cancel; no value when the user cancels.
    virtual std::optional<QString> inputQuery(const QString& caption, const QString& prompt,
                                              const QString& initial) = 0;
    // Yes and No, Yes the default button unless told otherwise; true for Yes.
    virtual bool confirm(const QString& caption, const QString& text, Icon icon,
                         Button defaultButton = Button::Yes) = 0;
    // Save dialog: the folder must exist, an existing file needs a confirmation, nothing is created.
    virtual std::optional<QString> saveFile(const FileDialog& dialog) = 0;
    // Open dialog: the chosen file and its folder must exist.
    virtual std::optional<QString> openFile(const FileDialog& dialog) = 0;
    // The standard box for an error that escaped a command.
    virtual void showError(const QString& message) = 0;
};
