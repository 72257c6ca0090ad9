/*
 * Turns a session's callbacks into terminal output. Log lines, errors and progress reports arrive
 * through the overridden methods; a message first ends an open bar line, then goes out as a line
 * of its own. Progress reports count as activity, are passed to the run's callback and redraw the
 * bar from the session's own figures. Writes to both streams share one mutex, so views on several
 * threads can print at once.
 */
#include "ConsoleView.h"

#include "platform/Terminal.h"
#include "session/ByteCount.h"
#include "session/Session.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr qint64 RedrawIntervalMs = 100;

std::mutex& OutputMutex()
{
    static std::mutex mutex;
    return mutex;
}

void WriteLine(FILE* stream, const QString& text, bool lineEnd)
{
    const QByteArray bytes = text.toLocal8Bit() + (lineEnd ? "\n" : "");
    // Both streams share the lock, and text and line end go out in one write, so no other thread's
    // line lands between them.
    const std::lock_guard lock(OutputMutex());
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// 3725 seconds give "1:02:05"; 125 give "02:05", without an hours part.
QString Duration(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                          .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                                          .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesAndSeconds : minutesAndSeconds;
}

} // namespace

void WriteOut(const QString& text)
{
    WriteLine(stdout, text, true);
}

void WriteErr(const QString& text)
{
    WriteLine(stderr, text, true);
}

ConsoleView::ConsoleView(const DeviceRunOptions& options)
    : options_(options)
    , barOn_(options.progress && Platform::IsTerminal(Platform::StandardError))
{
}

ConsoleView::~ConsoleView()
{
    endProgress();
}

void ConsoleView::endProgress()
{
    if (!barShown_)
        return;
    barShown_ = false;
    WriteLine(stderr, QString(), true);
}

void ConsoleView::appendMessage(const QString& line)
{
    ++activity_;
    // Otherwise the line would continue the bar's; the next draw opens a new bar.
    endProgress();
    if (options_.onLine)
        options_.onLine(line);
    else
        WriteOut(line);
}

void ConsoleView::showReportedCell(int, const QString&)
{
    progressChanged();
}

void ConsoleView::showBarPosition(Bar bar, int)
{
    if (bar == Bar::Transfer)
        progressChanged();
}

void ConsoleView::processPendingEvents(EventWait wait)
{
    // The redraw after this bypasses progressChanged(): counting it as activity would make a
    // stalled transfer look alive to a waiting run.
    EventPass::ProcessEvents(wait);
    // The rate and the time left change while no report comes.
    drawProgress();
}

void ConsoleView::showError(const QString& message)
{
    endProgress();
    errors_ << message;
    WriteErr(QStringLiteral("halvorctl: ") + message);
}

void ConsoleView::commandEnded(Command command, const Outcome& outcome)
{
    outcomes_[size_t(command)] = outcome;
}

void ConsoleView::progressChanged()
{
    ++activity_;
    if (options_.onProgress && session_)
        options_.onProgress(session_->progressDone());
    drawProgress();
}

void ConsoleView::drawProgress()
{
    // Only while a transfer runs: its end resets the bar, which is no progress.
    if (!barOn_ || !session_ || !session_->isBusy())
        return;
    const qint64 done = session_->progressDone();
    const qint64 total = session_->progressTotal();
    // The archive steps report 1 of 1: no bytes of the transfer.
    if (total <= 1)
        return;
    // Set at the first draw that gets this far and kept for the view's life: the rate is an
    // average since then.
    if (startBytes_ < 0) {
        startBytes_ = done;
        sinceStart_.start();
    }
    // The timer is invalid until the first draw, which therefore is not held back.
    if (sinceDraw_.isValid() && sinceDraw_.elapsed() < RedrawIntervalMs)
        return;
    sinceDraw_.start();
    const qint64 elapsedMs = sinceStart_.elapsed();
    // 5000000 bytes in 2000 ms give 2500000 a second.
    const double rate = elapsedMs > 0 ? double(done - startBytes_) * 1000.0 / double(elapsedMs) : 0.0;
    // Of an upper bound the window's bar shows a percent, too: it is the one shown here.
    const qint64 percent =
        totalKnown_ ? ExactPercent(done, total) : qint64(session_->barPosition(Bar::Transfer));
    QString text = QStringLiteral("\r%1% %2").arg(percent, 3).arg(FormatByteCount(done));
    if (totalKnown_)
        text += QStringLiteral(" of ") + FormatByteCount(total);
    text += QStringLiteral("  ") + FormatByteCount(qint64(rate)) + QStringLiteral("/s");
    // A zero rate would divide by zero, and done beyond total would give a negative time.
    if (totalKnown_ && rate > 0 && total >= done)
        text +=
            QStringLiteral("  ") + Duration(qint64(double(total - done) / rate)) + QStringLiteral(" left");
    // Blanks wipe out what a longer previous line left behind.
    text += QStringLiteral("    ");
    WriteLine(stderr, text, false);
    barShown_ = true;
}
