#include "Loader/HalvorLoaderMain.h"

#include "Loader/AboutDlg.h"
#include "Loader/CaptionBanner.h"
#include "Loader/DiskMeter.h"
#include "Loader/HalvorApplication.h"
#include "Loader/MessagePane.h"
#include "Loader/RepaintThrottle.h"
#include "Loader/StatusClock.h"
#include "Loader/ToolIcons.h"
#include "Loader/WidgetPrompts.h"
#include "morvel/MvStrGrd.h"
#include "morvel/MvWaitCursor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor GridColour(245, 245, 245);

// The window's outer size: the frame's where a window manager puts one around it, else the inside's.
constexpr QSize StartSize(619, 551);

// The tool bar's row: buttons of 90 x 54 at these left edges, between the band's top and bottom edge.
constexpr int ButtonLefts[] = {11, 114, 217, 320};
constexpr QSize ButtonSize(90, 54);
constexpr int BandEdge = 2;

// The bottom panel's children keep their distance to the right edge when the window is resized.
class BottomPanel : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(int width)> onResize;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (onResize)
            onResize(width());
    }
};

} // namespace

MenuItem::MenuItem(QMenuBar* menu, QAction* action)
    : QAction(menu)
{
    menu->addAction(this);
    connect(this, &QAction::triggered, this, [this] {
        if (action_)
            action_->trigger();
    });
    follow(action);
}

void MenuItem::follow(QAction* action)
{
    disconnect(changed_);
    action_ = action;
    const auto copy = [this] {
        setText(action_->text());
        setEnabled(action_->isEnabled());
    };
    changed_ = connect(action, &QAction::changed, this, copy);
    copy();
}

TMainForm::TMainForm(std::unique_ptr<Prompts> prompts, QWidget* parent)
    : QMainWindow(parent)
    , prompts_(prompts ? std::move(prompts) : std::make_unique<WidgetPrompts>(this))
{
    buildWindow();
    session_ = std::make_unique<Session>(*this, *prompts_);
    session_->setLogPath(MessageLogFile::defaultPath());
    setWindowTitle(ApplicationTitle);
    LMDFormStyler1->setCaption(windowTitle());
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            FormActivate();
    });

    // Idle processing: after any burst of events the enabling is computed once more. The timer's own
    // event does not re-arm it, so an idle window does no work.
    idleTimer_ = new QTimer(this);
    idleTimer_->setSingleShot(true);
    idleTimer_->setInterval(0);
    connect(idleTimer_, &QTimer::timeout, this, [this] {
        if (isVisible() && isEnabled())
            UpdateActions();
    });
    qApp->installEventFilter(this);
}

TMainForm::~TMainForm()
{
    qApp->removeEventFilter(this);
    idleTimer_->stop();
    // The session cancels what runs and shows it while the widgets are still there.
    session_->close();
}

void TMainForm::buildWindow()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    resize(StartSize);
    centreOnScreen();

    AboutDlg_ = new AboutDlg(this);

    buildActions();
    buildToolBarAndMenu();
    buildPanels();
    new StatusClock(statusBar());
    statusBar()->setFixedHeight(19);
    statusBar()->setSizeGripEnabled(false);
}

void TMainForm::buildActions()
{
    auto makeAction = [this](const QString& caption, const QIcon& icon, void (TMainForm::*handler)()) {
        auto* action = new QAction(icon, caption, this);
        action->setIconText(caption); // the buttons show the caption as it is, dots included
        connect(action, &QAction::triggered, this,
                [this, handler] { session_->runGuarded([this, handler] { (this->*handler)(); }); });
        return action;
    };
    ActionConnect = makeAction(QStringLiteral("Connect..."), ConnectIcon(), &TMainForm::ActionConnectExecute);
    ActionUpload = makeAction(QStringLiteral("Save..."), SaveIcon(), &TMainForm::ActionUploadExecute);
    ActionDownload =
        makeAction(QStringLiteral("Restore..."), RestoreIcon(), &TMainForm::ActionDownloadExecute);
    ActionCancel = makeAction(QStringLiteral("Cancel"), CancelIcon(), &TMainForm::ActionCancelExecute);
    ActionDisconnect =
        makeAction(QStringLiteral("Disconnect"), DisconnectIcon(), &TMainForm::ActionDisconnectExecute);
    ActionAbout = makeAction(QStringLiteral("&About..."), QIcon(), &TMainForm::ActionAboutExecute);
}

void TMainForm::buildToolBarAndMenu()
{
    // The caption bar sits above the menu, where the styled caption bar of a desktop window would be.
    auto* top = new QWidget(this);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    LMDFormStyler1 = new CaptionBanner(top);
    LMDFormStyler1->setLogo(LogoPicture());
    auto* menu = new QMenuBar(top);
    // A menu bar shows an action's picture instead of its caption, so each item is a plain entry that
    // follows its action.
    MenuConnect = new MenuItem(menu, ActionConnect);
    for (QAction* action : {ActionUpload, ActionCancel, ActionDownload, ActionAbout})
        new MenuItem(menu, action);
    topLayout->addWidget(LMDFormStyler1);
    topLayout->addWidget(menu);
    setMenuWidget(top);

    ControlBar1 = new QToolBar(this);
    ControlBar1->setMovable(false);
    ControlBar1->setFloatable(false);
    // The bar adds no frame, padding or spacing: one band holds the buttons at their places, its row 2
    // pixels below the top edge and as far above the bottom edge.
    ControlBar1->setStyleSheet(QStringLiteral("QToolBar { border: none; padding: 0px; spacing: 0px; }"));
    auto* band = new QWidget(ControlBar1);
    band->setFixedSize(ButtonLefts[3] + ButtonSize.width(), BandEdge + ButtonSize.height() + BandEdge);
    auto makeButton = [band](QAction* action, int left) {
        auto* button = new QToolButton(band);
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(28, 28));
        button->setGeometry(QRect(QPoint(left, BandEdge), ButtonSize));
        return button;
    };
    BtnConnect = makeButton(ActionConnect, ButtonLefts[0]);
    BtnUpload = makeButton(ActionUpload, ButtonLefts[1]);
    BtnDownload = makeButton(ActionDownload, ButtonLefts[2]);
    BtnCancel = makeButton(ActionCancel, ButtonLefts[3]);
    ControlBar1->addWidget(band);
    addToolBar(Qt::TopToolBarArea, ControlBar1);
}

void TMainForm::buildPanels()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    LMDSplitterPanel1 = new QSplitter(Qt::Vertical, central);
    PageControl1 = new QTabWidget(LMDSplitterPanel1);
    GridSettings = new Morvel::MvStringGrid(PageControl1);
    // Rows 5 and 6 change with every packet.
    gridRepaint_ = new RepaintThrottle(GridSettings);
    GridSettings->setColumnCount(2);
    GridSettings->setRowCount(7);
    GridSettings->setFixedRows(1);
    GridSettings->setColumnWidth(0, 149);
    GridSettings->setColumnWidth(1, 445);
    GridSettings->verticalHeader()->setDefaultSectionSize(18);
    GridSettings->setShowGrid(false);
    GridSettings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridSettings->setSelectionMode(QAbstractItemView::NoSelection);
    GridSettings->setFocusPolicy(Qt::NoFocus);
    QPalette gridPalette = GridSettings->palette();
    gridPalette.setColor(QPalette::Base, GridColour);
    GridSettings->setPalette(gridPalette);
    GridSettings->OnDrawCell = [this](Morvel::MvStringGrid*, int col, int row, QPainter* painter,
                                      const QRect& rect, QStyle::State, bool& isDefault) {
        GridSettingsDrawCell(col, row, painter, rect, isDefault);
    };
    GridSettings->SetPresentations(Morvel::gpAdaptWidth);
    PageControl1->addTab(GridSettings, QStringLiteral("Settings"));

    PageControl2 = new QTabWidget(LMDSplitterPanel1);
    Messages = new MessagePane(PageControl2);
    // The lines in view are laid out at each repaint, thousands of new ones a second during a
    // transfer; the log's plain text needs no ligatures or kerning, and without shaping a line costs a
    // fraction.
    QFont plainText = Messages->font();
    plainText.setStyleStrategy(QFont::PreferNoShaping);
    Messages->setFont(plainText);
    Messages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Messages->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PageControl2->addTab(Messages, QStringLiteral("Messages"));
    LMDSplitterPanel1->addWidget(PageControl1);
    LMDSplitterPanel1->addWidget(PageControl2);
    LMDSplitterPanel1->setSizes({186, 165});
    layout->addWidget(LMDSplitterPanel1, 1);

    auto* panel = new BottomPanel(central);
    panel->setFixedHeight(70);
    Label1 = new QLabel(QStringLiteral("Progress:"), panel);
    Label1->move(4, 2);
    BytesLabel = new QLabel(panel);
    BytesLabel->setGeometry(56, 2, 300, 13);
    BytesLabel->hide();
    bytesLabelRepaint_ = new RepaintThrottle(BytesLabel);
    ProgressLocal = new QProgressBar(panel);
    ProgressLocal->setRange(0, 100);
    ProgressLocal->setTextVisible(false);
    ProgressLocal->hide();
    itemProgressRepaint_ = new RepaintThrottle(ProgressLocal);
    Progress = new QProgressBar(panel);
    Progress->setRange(0, 100);
    Progress->setTextVisible(false);
    progressRepaint_ = new RepaintThrottle(Progress);
    HDLabel = new QLabel(QStringLiteral("Harddisk Usage:"), panel);
    HDLabel->setGeometry(4, 36, 600, 13);
    Memory = new DiskMeter(panel);
    Memory->OnPaint = [this](QPainter& painter, const QRect& used, const QRect& free, const QRect&) {
        MemoryPaint(painter, used, free);
    };
    panel->onResize = [this](int width) {
        ProgressLocal->setGeometry(width - 227, 4, 216, 8);
        Progress->setGeometry(1, 16, width - 10, 17);
        Memory->setGeometry(1, 51, width - 10, 16);
    };
    layout->addWidget(panel);
    setCentralWidget(central);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

void TMainForm::centreOnScreen()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QRect(QPoint(), frameGeometry().size()).center());
}

// A window manager's frame is known only once it has taken the mapped window, which then moves on the
// screen. The inside gives up what the frame takes, once, so that the frame has the start size.
void TMainForm::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    const QSize frame = frameGeometry().size();
    if (fittedToFrame_ || !isVisible() || frame == size())
        return;
    fittedToFrame_ = true;
    resize(StartSize - (frame - size()));
    centreOnScreen();
}

void TMainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    if (event->type() == QEvent::ActivationChange)
        LMDFormStyler1->setActive(isActiveWindow());
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // A command still on the stack must not run on without a window: it ends as cancelled, as on
    // destruction, and the program ends once it has unwound.
    if (event->isAccepted())
        session_->endOnClose();
}

void TMainForm::endProgram()
{
    // The application's quit on closing the last window is posted, and the event passes of a running
    // command drop posted quits: the quit is made again once the command is gone.
    if (QGuiApplication::quitOnLastWindowClosed())
        QCoreApplication::quit();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != idleTimer_ && idleTimer_ && !idleTimer_->isActive())
        idleTimer_->start();
    return QMainWindow::eventFilter(watched, event);
}

QAction* TMainForm::action(Command command) const
{
    switch (command) {
    case Command::Connect:
        return ActionConnect;
    case Command::Disconnect:
        return ActionDisconnect;
    case Command::Save:
        return ActionUpload;
    case Command::Restore:
        return ActionDownload;
    case Command::Cancel:
        return ActionCancel;
    }
    return nullptr;
}

QProgressBar* TMainForm::bar(Bar bar) const
{
    return bar == Bar::Transfer ? Progress : ProgressLocal;
}

void TMainForm::showCommandEnabled(Command command, bool enabled)
{
    action(command)->setEnabled(enabled);
}

void TMainForm::showOnConnectButton(Command command)
{
    QAction* shown = action(command);
    QAction* current = BtnConnect->defaultAction();
    if (current == shown)
        return;
    // The button keeps every action it was given and would offer the old one in a pop-up menu.
    BtnConnect->removeAction(current);
    BtnConnect->setDefaultAction(shown);
    MenuConnect->follow(shown);
}

void TMainForm::showCell(int row, int col, const QString& text)
{
    GridSettings->setCells(col, row, text);
}

void TMainForm::showReportedCell(int row, const QString& text)
{
    gridRepaint_->changed();
    GridSettings->setCells(1, row, text);
}

void TMainForm::appendMessage(const QString& line)
{
    Messages->appendLine(line);
}

void TMainForm::clearMessages()
{
    Messages->clear();
}

// A progress bar repaints at once for every whole percent; with many small files both bars sweep their
// range per file, so the throttle lets only the first change of an interval through at once.
void TMainForm::showBarPosition(Bar which, int percent)
{
    (which == Bar::Transfer ? progressRepaint_ : itemProgressRepaint_)->changed();
    bar(which)->setValue(percent);
}

void TMainForm::showBarColour(Bar which, BarColour colour)
{
    switch (colour) {
    case BarColour::Plain:
        setBarColour(bar(which), palette().color(QPalette::Button));
        break;
    case BarColour::Running:
        setBarColour(bar(which), QColor(255, 255, 0));
        break;
    case BarColour::Succeeded:
        setBarColour(bar(which), QColor(0, 128, 0));
        break;
    case BarColour::Failed:
        setBarColour(bar(which), QColor(255, 0, 0));
        break;
    }
}

void TMainForm::showBarVisible(Bar which, bool visible)
{
    bar(which)->setVisible(visible);
}

void TMainForm::showBytesLabel(const QString& text)
{
    bytesLabelRepaint_->changed();
    BytesLabel->setText(text);
}

void TMainForm::showBytesLabelVisible(bool visible)
{
    BytesLabel->setVisible(visible);
}

void TMainForm::showDiskUsage(const QString& label, int percent, const QString&, const QString&)
{
    HDLabel->setText(label);
    // The meter paints the session's texts (MemoryPaint); a new position repaints it.
    Memory->setPercent(percent);
}

void TMainForm::processPendingEvents(EventWait wait)
{
    EventPass::ProcessEvents(wait);
}

void TMainForm::beginWaitCursor()
{
    waitCursors_.push_back(std::make_unique<Morvel::MvWaitCursor>());
}

void TMainForm::endWaitCursor()
{
    if (!waitCursors_.empty())
        waitCursors_.pop_back();
}

void TMainForm::showError(const QString& message)
{
    prompts_->showError(message);
}

void TMainForm::GridSettingsDrawCell(int col, int row, QPainter* painter, const QRect& rect, bool& isDefault)
{
    isDefault = true;
    if (!painter || row == 0)
        return;
    try {
        painter->save();
        painter->fillRect(rect, row % 2 == 1 ? QColor(Qt::white) : GridColour);
        QFont font = GridSettings->font();
        font.setBold(col == 0);
        painter->setFont(font);
        painter->setPen(Qt::black);
        painter->setClipRect(rect);
        const QRect textRect = rect.adjusted(2, 2, 0, 0);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, cell(row, col));
        painter->restore();
        isDefault = false;
    } catch (...) {
        // A cell that cannot be drawn keeps what the grid painted; the next paint tries again.
    }
}

void TMainForm::ActionAboutExecute()
{
    AboutDlg_->setNotice(ApplicationTitle);
    AboutDlg_->exec();
}

void TMainForm::MemoryPaint(QPainter& painter, const QRect& usedRect, const QRect& freeRect)
{
    const bool full = Memory->position() >= 90;
    const QColor textColour = full ? QColor(Qt::black) : QColor(Qt::white);
    const QColor usedColour = full ? QColor(255, 0, 0) : QColor(0, 0, 255);
    const QColor freeColour = full ? QColor(255, 255, 0) : QColor(255, 0, 255);
    painter.setPen(textColour);
    const QFontMetrics metrics(painter.font());
    const QString& usedText = session_->UsedText;
    const QString& freeText = session_->FreeText;

    auto drawPart = [&](const QRect& part, const QColor& colour, const QString& text, int x) {
        painter.fillRect(part, colour);
        const int w = metrics.horizontalAdvance(text);
        if (w < part.width() - 10) {
            painter.save();
            painter.setClipRect(part);
            painter.drawText(QPoint(x, 2 + metrics.ascent()), text);
            painter.restore();
        }
    };
    drawPart(usedRect, usedColour, usedText, (usedRect.width() - metrics.horizontalAdvance(usedText)) / 2);
    drawPart(freeRect, freeColour, freeText,
             freeRect.left() + (freeRect.width() - metrics.horizontalAdvance(freeText)) / 2);
}

QColor TMainForm::barColour(const QProgressBar* bar)
{
    return bar->palette().color(QPalette::Base);
}

void TMainForm::setBarColour(QProgressBar* bar, const QColor& colour)
{
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Base, colour);
    palette.setColor(QPalette::Window, colour);
    bar->setPalette(palette);
    bar->update();
}
