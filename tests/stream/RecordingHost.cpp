/*
 * Records each report of a worker after checking that it comes on this object's thread and before
 * the end. Breaches are collected in a list, not failed at once, so a test can compare them when
 * the transfer is over.
 */
#include "RecordingHost.h"

#include "connection/ClientSocket.h"

#include <QThread>

RecordingHost::RecordingHost(ClientSocket* socket)
    : socket_(socket)
{
}

void RecordingHost::noteCall()
{
    if (QThread::currentThread() != thread())
        misuse << QStringLiteral("call off the UI thread");
    if (result)
        misuse << QStringLiteral("call after the end");
}

void RecordingHost::LogMessage(const QString& text)
{
    noteCall();
    messages << text;
}

void RecordingHost::ShowProgress(qint64 done, qint64 total)
{
    noteCall();
    progress << Progress{done, total};
}

void RecordingHost::ShowMaxProgress(qint64 done, qint64 max, qint64 itemDone, qint64 itemSize)
{
    noteCall();
    if (itemDone != -1 || itemSize != -1)
        misuse << QStringLiteral("item progress shown");
    progress << Progress{done, max};
}

void RecordingHost::FinishTransfer(bool success)
{
    noteCall();
    ++finishCalls;
    // Set only after noteCall, which would otherwise count this first end as a call after the end.
    result = success;
    socket_->close();
}
