#include "base/UiLink.h"

#include <QMetaObject>
#include <QSemaphore>

namespace {

// Releases the waiting worker when the queued call has run, and also when Qt discards it unrun
// because its target object is destroyed.
struct Release {
    explicit Release(std::shared_ptr<QSemaphore> s)
        : semaphore(std::move(s))
    {
    }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release()
    {
        if (semaphore)
            semaphore->release();
    }
    std::shared_ptr<QSemaphore> semaphore;
};

// Qt's event queue already orders a queued call after the thread that queued it, but through a lock
// that ThreadSanitizer cannot see (Qt is not built for it), so it takes the call's captures for a race.
// Queueing under this lock and taking it before the call touches its captures makes that order
// visible, and the checker keeps watching everything around the call.
std::mutex handOffMutex;

void AwaitHandOff()
{
    const std::lock_guard lock(handOffMutex);
}

} // namespace

std::shared_ptr<UiLink> UiLink::create(QObject* target)
{
    return std::shared_ptr<UiLink>(new UiLink(target));
}

void UiLink::detach()
{
    std::lock_guard lock(mutex_);
    target_ = nullptr;
}

bool UiLink::attached() const
{
    std::lock_guard lock(mutex_);
    return target_ != nullptr;
}

void UiLink::call(std::function<void()> fn)
{
    enqueue(std::move(fn), true);
}

void UiLink::post(std::function<void()> fn)
{
    enqueue(std::move(fn), false);
}

void UiLink::enqueue(std::function<void()> fn, bool wait)
{
    auto semaphore = wait ? std::make_shared<QSemaphore>() : nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!target_)
            return;
        auto release = std::make_shared<Release>(semaphore);
        auto self = shared_from_this();
        const std::lock_guard handOff(handOffMutex);
        QMetaObject::invokeMethod(
            target_,
            [self, fn = std::move(fn), release] {
                AwaitHandOff();
                // detach() runs on this thread, so this test cannot race with it.
                if (self->attached())
                    fn();
            },
            Qt::QueuedConnection);
    }
    if (semaphore)
        semaphore->acquire();
}
