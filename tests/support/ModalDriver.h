#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

// Hands the modal dialog that is showing to a handler, also from inside the dialog's own event loop,
// until the handler takes one (returns true). It stops at the end of its scope.
class ModalDriver : public QObject {
public:
    using Handler = std::function<bool(QWidget* dialog)>;

    explicit ModalDriver(Handler handler);

private:
    void poll();

    Handler handler_;
    QTimer timer_;
};
