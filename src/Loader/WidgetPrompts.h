#pragma once

#include "session/Prompts.h"

class QWidget;

// The real dialogs, parented to the window. A person reads the caption and the text; the question's
// id is for front ends that answer without one.
class WidgetPrompts : public Prompts {
public:
    explicit WidgetPrompts(QWidget* parent)
        : parent_(parent)
    {
    }

    std::optional<QString> inputQuery(Question, const QString& caption, const QString& prompt,
                                      const QString& initial) override;
    bool confirm(Question, const QString& caption, const QString& text, Icon icon,
                 Button defaultButton) override;
    std::optional<QString> saveFile(Question, const FileDialog& dialog) override;
    std::optional<QString> openFile(Question, const FileDialog& dialog) override;
    void showError(const QString& message) override;

private:
    std::optional<QString> runFileDialog(const FileDialog& dialog, bool save);

    QWidget* parent_;
    QString lastSaveName_; // the dialogs keep the last chosen name between uses
    QString lastOpenName_;
};
