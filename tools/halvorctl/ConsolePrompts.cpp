/*
 * Answers the session's questions without a window. Each question is first matched to the command
 * that may ask it, then answered from the options, and for some questions from the terminal if the
 * run is interactive. Whatever gets no answer ends in refuse, which prints the reason and keeps
 * the first one for declined(). The file questions check the image path against the disk before
 * they give it out.
 */
#include "ConsolePrompts.h"

#include "ConsoleView.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// An empty path stays empty, so that saveFile and openFile can still tell that no image was given.
QString Absolute(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

// A question's text on one line.
QString OneLine(const QString& text)
{
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
}

// The command that asks a question; none for Connect's, which every run asks.
std::optional<ConsolePrompts::Run> AskedBy(Question question)
{
    switch (question) {
    case Question::ConnectAddress:
        return std::nullopt;
    case Question::SaveImageFile:
    case Question::SaveStreamConfirm:
    case Question::SaveFtpConfirm:
        return ConsolePrompts::Run::Save;
    case Question::RestoreImageFile:
    case Question::RestoreStreamConfirm:
    case Question::RestoreFtpConfirm:
    case Question::RestoreTypedWord:
    case Question::RestoreUnmarkedImage:
    case Question::RestoreChecksumMismatch:
        return ConsolePrompts::Run::Restore;
    }
    return std::nullopt;
}

} // namespace

// The options are kept by reference and must outlive this object. The image path is made absolute
// once, here, so a later change of the working directory does not move it.
ConsolePrompts::ConsolePrompts(const DeviceRunOptions& options, Run run)
    : options_(options)
    , run_(run)
    , image_(Absolute(options.image))
{
}

bool ConsolePrompts::ownQuestion(Question question, const QString& caption)
{
    // A List run matches neither Save nor Restore, so the only listed question it gets past this
    // test is the address.
    const std::optional<Run> askedBy = AskedBy(question);
    if (!askedBy || *askedBy == run_)
        return true;
    refuse(QStringLiteral("no answer to \"") + caption + QStringLiteral("\" in this command"));
    return false;
}

std::optional<QString> ConsolePrompts::inputQuery(Question question, const QString& caption,
                                                  const QString& prompt, const QString&)
{
    if (!ownQuestion(question, caption))
        return std::nullopt;
    if (question == Question::ConnectAddress)
        return options_.address;
    if (question == Question::RestoreTypedWord) {
        // The option comes before the terminal, so a scripted run is never held up. The word is
        // passed on as typed, not compared here; an empty line is still an answer, while the end
        // of the input falls through to the refusal.
        if (!options_.confirm.isEmpty())
            return options_.confirm;
        if (options_.interactive) {
            if (std::optional<QString> typed = askLine(caption, prompt))
                return typed;
        }
        refuse(QStringLiteral("the restore needs the typed word: give --confirm Restore"));
        return std::nullopt;
    }
    refuse(QStringLiteral("no answer to \"") + caption + QStringLiteral("\""));
    return std::nullopt;
}

bool ConsolePrompts::confirm(Question question, const QString& caption, const QString& text, Icon, Button)
{
    if (!ownQuestion(question, caption))
        return false;
    switch (question) {
    case Question::RestoreUnmarkedImage:
        // --yes does not cover a doubtful image: this case returns by itself and never reaches the
        // general answer below.
        if (options_.notAnImageOk || (options_.interactive && askYesNo(caption, text)))
            return true;
        refuse(QStringLiteral("the image has no partition header or trailer: give --not-an-image-ok to "
                              "write it anyway"));
        return false;
    case Question::RestoreChecksumMismatch:
        // A checksum mismatch is not asked on the terminal even in an interactive run; only its
        // own option accepts it.
        if (options_.ignoreChecksum)
            return true;
        refuse(QStringLiteral("the image does not match its checksum file: give --ignore-checksum to "
                              "write it anyway"));
        return false;
    case Question::RestoreStreamConfirm:
    case Question::RestoreFtpConfirm:
        // The typed word is the stronger confirmation: given, it also answers the restore's warning.
        if (!options_.confirm.isEmpty())
            return true;
        break;
    case Question::SaveStreamConfirm:
    case Question::SaveFtpConfirm:
        break;
    case Question::ConnectAddress:
    case Question::SaveImageFile:
    case Question::RestoreImageFile:
    case Question::RestoreTypedWord:
        refuse(QStringLiteral("no answer to \"") + caption + QLatin1Char('"'));
        return false;
    }
    if (options_.yes)
        return true;
    if (options_.interactive && askYesNo(caption, text))
        return true;
    // The two refusals differ because someone at the terminal has just said No, while a script
    // needs to be told which option would have answered.
    if (options_.interactive) {
        refuse(QStringLiteral("not confirmed"));
        return false;
    }
    const QString answer =
        run_ == Run::Restore ? QStringLiteral("--confirm Restore (or --yes)") : QStringLiteral("--yes");
    refuse(QStringLiteral("not confirmed: give ") + answer + QStringLiteral(" to answer \"") + OneLine(text) +
           QLatin1Char('"'));
    return false;
}

std::optional<QString> ConsolePrompts::saveFile(Question question, const FileDialog&)
{
    if (question != Question::SaveImageFile || run_ != Run::Save) {
        refuse(QStringLiteral("no image to write in this command"));
        return std::nullopt;
    }
    const QFileInfo image(image_);
    if (image_.isEmpty()) {
        refuse(QStringLiteral("no image given"));
        return std::nullopt;
    }
    // The folder must exist already, as it is not created here.
    if (!image.absoluteDir().exists()) {
        refuse(QStringLiteral("the folder of the image does not exist: ") + image.absolutePath());
        return std::nullopt;
    }
    // Tested before the overwrite check, so --overwrite cannot let a folder through as the image.
    if (image.isDir()) {
        refuse(QStringLiteral("the image is a folder: ") + image_);
        return std::nullopt;
    }
    if (image.exists() && !options_.overwrite) {
        refuse(QStringLiteral("the image exists already (give --overwrite to replace it): ") + image_);
        return std::nullopt;
    }
    return image_;
}

std::optional<QString> ConsolePrompts::openFile(Question question, const FileDialog&)
{
    if (question != Question::RestoreImageFile || run_ != Run::Restore) {
        refuse(QStringLiteral("no image to read in this command"));
        return std::nullopt;
    }
    const QFileInfo image(image_);
    // isFile() is also false for a folder, which is therefore refused with the same message as a
    // missing file.
    if (image_.isEmpty() || !image.isFile()) {
        refuse(QStringLiteral("the image does not exist: ") + image_);
        return std::nullopt;
    }
    return image_;
}

void ConsolePrompts::showError(const QString& message)
{
    // An error counts as a refusal too, so it can become the reason that declined() gives.
    refuse(message);
}

void ConsolePrompts::refuse(const QString& reason)
{
    // The first reason is kept, being the one that stopped the run; later ones are only printed.
    if (declined_.isEmpty())
        declined_ = reason;
    WriteErr(QStringLiteral("halvorctl: ") + reason);
}

bool ConsolePrompts::askYesNo(const QString& caption, const QString& text) const
{
    const std::optional<QString> answer = askLine(caption, text + QStringLiteral(" [y/N]"));
    if (!answer)
        return false;
    const QString word = answer->trimmed().toLower();
    // Only "y" or "yes" agrees, in any case and with spaces around it; an empty line is a No, as
    // the [y/N] promises.
    return word == QStringLiteral("y") || word == QStringLiteral("yes");
}

std::optional<QString> ConsolePrompts::askLine(const QString& caption, const QString& prompt) const
{
    const QByteArray question = (caption + QStringLiteral(": ") + prompt + QLatin1Char(' ')).toLocal8Bit();
    // The question goes to stderr, so it still shows when stdout is redirected. It ends without a
    // newline, hence the flush before waiting for input.
    std::fwrite(question.constData(), 1, size_t(question.size()), stderr);
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) {
        // At the end of the input nobody pressed Enter, so the line is ended here and the next
        // message starts on its own.
        std::fputc('\n', stderr);
        return std::nullopt;
    }
    return QString::fromLocal8Bit(line.c_str());
}
