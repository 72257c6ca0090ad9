/*
 * Adds a spacer and four labels to a status bar and rewrites the label texts at each time-out of a
 * one-shot timer. The constructor builds the labels, fills them once and starts the timer; each
 * time-out refreshes them and starts it again. The lock states are asked for anew at each refresh,
 * through the platform layer on Windows and through X11 where Qt has xcb. A state that cannot be
 * read travels up as an empty optional and is shown as a dash.
 */
#include "Loader/StatusClock.h"

#include "platform/Keyboard.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLibrary>
#include <QStatusBar>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <optional>

namespace {

constexpr int SpacerWidth = 5;
constexpr int MsecsPerSecond = 1000;

// The bits of the keyboard's indicator state, in the order the X keyboard maps name them.
enum class LockKey { Caps = 0, Num = 1, Scroll = 2 };

#if QT_CONFIG(xcb)
// The indicator state comes from libX11, looked up when first needed rather than linked, so the program
// builds without the X development files and still runs where X is absent (Wayland, offscreen).
std::optional<unsigned int> X11IndicatorState()
{
    using GetIndicatorState = int (*)(Display * display, unsigned int deviceSpec, unsigned int* state);
    constexpr unsigned int CoreKeyboard = 0x0100;
    constexpr int Success = 0;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display())
        return std::nullopt;
    // Being static, the look-up runs once, and a failed one is remembered as null too; 6 is the
    // library's major version.
    static const auto getIndicatorState = reinterpret_cast<GetIndicatorState>(
        QLibrary::resolve(QStringLiteral("X11"), 6, "XkbGetIndicatorState"));
    if (!getIndicatorState)
        return std::nullopt;
    unsigned int state = 0;
    if (getIndicatorState(x11->display(), CoreKeyboard, &state) != Success)
        return std::nullopt;
    return state;
}
#endif

std::optional<bool> IsLockOn(LockKey key)
{
#if defined(Q_OS_WIN)
    return Platform::IsLockKeyOn(key == LockKey::Caps  ? Platform::LockKey::Caps
                                 : key == LockKey::Num ? Platform::LockKey::Num
                                                       : Platform::LockKey::Scroll);
#elif QT_CONFIG(xcb)
    const std::optional<unsigned int> state = X11IndicatorState();
    if (!state)
        return std::nullopt;
    // Moves the key's bit to the lowest place: a state of 2 gives 1 for Num (2 >> 1) and 0 for
    // Caps (2 >> 0, masked with 1).
    return ((*state >> int(key)) & 1u) != 0;
#else
    Q_UNUSED(key);
    return std::nullopt;
#endif
}

QString LockText(const QString& name, LockKey key)
{
    const std::optional<bool> on = IsLockOn(key);
    const QString state = !on ? QStringLiteral("-") : *on ? QStringLiteral("On") : QStringLiteral("Off");
    return name + QLatin1Char(' ') + state;
}

QLabel* AddPermanentLabel(QStatusBar* bar, const QString& objectName)
{
    auto* label = new QLabel(bar);
    label->setObjectName(objectName);
    bar->addPermanentWidget(label);
    return label;
}

} // namespace

// Calling an empty function would throw, so one is replaced here and the other methods call clock_
// without a check.
StatusClock::StatusClock(QStatusBar* bar, Clock clock)
    : QObject(bar)
    , clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    auto* spacer = new QWidget(bar);
    spacer->setFixedWidth(SpacerWidth);
    bar->addWidget(spacer);
    time_ = AddPermanentLabel(bar, QStringLiteral("ClockLabel"));
    num_ = AddPermanentLabel(bar, QStringLiteral("NumLockLabel"));
    scroll_ = AddPermanentLabel(bar, QStringLiteral("ScrollLockLabel"));
    caps_ = AddPermanentLabel(bar, QStringLiteral("CapsLockLabel"));

    tick_ = new QTimer(this);
    tick_->setSingleShot(true);
    connect(tick_, &QTimer::timeout, this, [this] {
        refresh();
        scheduleNextTick();
    });
    refresh();
    scheduleNextTick();
}

void StatusClock::refresh()
{
    time_->setText(clock_().toString(QStringLiteral("dd/MM/yy hh:mm:ss")));
    num_->setText(LockText(QStringLiteral("Num:"), LockKey::Num));
    scroll_->setText(LockText(QStringLiteral("Scroll:"), LockKey::Scroll));
    caps_->setText(LockText(QStringLiteral("Caps:"), LockKey::Caps));
}

// Ticks just after each change of second, so the shown seconds never lag behind the clock.
void StatusClock::scheduleNextTick()
{
    // The milliseconds run from 0 to 999, so the wait is 1 to 1000 ms: at .250 it is 750. Each
    // wait is worked out afresh, so late ticks do not add up.
    tick_->start(MsecsPerSecond - clock_().time().msec());
}
