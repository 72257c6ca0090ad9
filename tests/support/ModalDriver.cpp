#include "ModalDriver.h"

#include <QApplication>
#include <QWidget>

namespace {
constexpr int PollIntervalMs = 10;
} // namespace

ModalDriver::ModalDriver(Handler handler)
    : handler_(std::move(handler))
{
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
    timer_.start(PollIntervalMs);
}

void ModalDriver::poll()
{
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible())
        return;
    // The handler may open a dialog of its own and wait in its event loop.
    timer_.stop();
    if (!handler_(dialog))
        timer_.start(PollIntervalMs);
}
