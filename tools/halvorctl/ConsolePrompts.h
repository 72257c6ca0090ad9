#pragma once

#include "DeviceRun.h"
#include "session/Prompts.h"

#include <QString>

// The session's questions answered from the command line's options, or asked on the terminal where
// the options leave one open and the run is interactive; otherwise the cautious answer. Each question
// is known by its id alone: its caption and text are only shown on the terminal, so a reworded
// question cannot change an answer. A question of another command than the run's is refused. A
// question answered No or cancelled, and an image refused, are kept as the reason the run did nothing.
class ConsolePrompts : public Prompts {
public:
    enum class Run { Save, Restore, List };

    ConsolePrompts(const DeviceRunOptions& options, Run run);

    // Why the command stopped on a question: empty while every question got its Yes or its text.
    const QString& declined() const { return declined_; }
    // The image path the file dialogs answer: absolute, as the window's dialogs give it.
    const QString& imagePath() const { return image_; }

    std::optional<QString> inputQuery(Question question, const QString& caption, const QString& prompt,
                                      const QString& initial) override;
    bool confirm(Question question, const QString& caption, const QString& text, Icon icon,
                 Button defaultButton) override;
    std::optional<QString> saveFile(Question question, const FileDialog& dialog) override;
    std::optional<QString> openFile(Question question, const FileDialog& dialog) override;
    void showError(const QString& message) override;

private:
    // False, and refused, for a question another command asks.
    bool ownQuestion(Question question, const QString& caption);
    // A Yes or No on the terminal; No at the end of the input.
    bool askYesNo(const QString& caption, const QString& text) const;
    // One line typed on the terminal; none at the end of the input.
    std::optional<QString> askLine(const QString& caption, const QString& prompt) const;
    void refuse(const QString& reason);

    const DeviceRunOptions& options_;
    const Run run_;
    const QString image_;
    QString declined_;
};
