/*
 * Answers the program's questions with modal dialogs and turns a refusal into an empty optional or
 * false. Each method puts an arrow on Qt's stack of override cursors just before its dialog runs
 * and takes it off right after, so that a wait cursor set by the caller comes back; the two calls
 * must stay paired on every path. Saving and opening share runFileDialog, which remembers the last
 * accepted name separately for each.
 */
#include "Loader/WidgetPrompts.h"

#include "Loader/HalvorApplication.h"
#include "Loader/ImageFileDialog.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>

std::optional<QString> WidgetPrompts::inputQuery(Question, const QString& caption, const QString& prompt,
                                                 const QString& initial)
{
    // A question must show the normal cursor even while a command holds the wait cursor.
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    // Tells a cancelled dialog from an empty text that was accepted, which is returned as an empty
    // string.
    bool ok = false;
    const QString text = QInputDialog::getText(parent_, caption, prompt, QLineEdit::Normal, initial, &ok);
    QGuiApplication::restoreOverrideCursor();
    if (!ok)
        return std::nullopt;
    return text;
}

bool WidgetPrompts::confirm(Question, const QString& caption, const QString& text, Icon icon,
                            Button defaultButton)
{
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Information, caption, text,
                    QMessageBox::Yes | QMessageBox::No, parent_);
    box.setDefaultButton(defaultButton == Button::Yes ? QMessageBox::Yes : QMessageBox::No);
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    QGuiApplication::restoreOverrideCursor();
    // Closing the box with Escape counts as No, so it gives false.
    return answer == QMessageBox::Yes;
}

std::optional<QString> WidgetPrompts::saveFile(Question, const FileDialog& dialog)
{
    return runFileDialog(dialog, true);
}

std::optional<QString> WidgetPrompts::openFile(Question, const FileDialog& dialog)
{
    return runFileDialog(dialog, false);
}

std::optional<QString> WidgetPrompts::runFileDialog(const FileDialog& dialog, bool save)
{
    ImageFileDialog box(parent_);
    box.setNameFilter(dialog.filter);
    box.setDefaultSuffix(dialog.defaultSuffix);
    box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    box.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // A reference, so that the assignment at the end changes the member itself.
    QString& last = save ? lastSaveName_ : lastOpenName_;
    if (!last.isEmpty())
        box.selectFile(last);
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool accepted = box.exec() == QDialog::Accepted && !box.selectedFiles().isEmpty();
    QGuiApplication::restoreOverrideCursor();
    if (!accepted)
        return std::nullopt;
    // Reached only after an accepted choice: a cancelled dialog leaves the earlier name for the
    // next use.
    last = box.selectedFiles().constFirst();
    return last;
}

void WidgetPrompts::showError(const QString& message)
{
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    QMessageBox::critical(parent_, ApplicationTitle, message);
    QGuiApplication::restoreOverrideCursor();
}
