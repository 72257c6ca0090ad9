#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

// Carries calls from a worker thread to the UI thread. The UI side may go away at any moment (the
// window is closed during a transfer); from then on calls are dropped, and a worker that waits for a
// call is released at once instead of waiting forever.
class UiLink : public std::enable_shared_from_this<UiLink> {
public:
    // target: a QObject of the UI thread whose lifetime covers the link's attached time.
    static std::shared_ptr<UiLink> create(QObject* target);

    // UI thread: no call runs any more, also none already queued.
    void detach();
    bool attached() const;

    // Any thread but the UI thread: runs fn on the UI thread and waits until it ran or was dropped.
    void call(std::function<void()> fn);
    // Any thread: runs fn on the UI thread later; does not wait.
    void post(std::function<void()> fn);

private:
    explicit UiLink(QObject* target)
        : target_(target)
    {
    }
    void enqueue(std::function<void()> fn, bool wait);

    mutable std::mutex mutex_;
    QObject* target_;
};
