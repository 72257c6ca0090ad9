/*
 * Builds the about box once, with a notice kept in its label and a fixed version text, and centres
 * it over its parent's window whenever it is shown.
 */
#include "Loader/AboutDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>

namespace {
constexpr int IconSize = 32;

QString VersionText()
{
    return QStringLiteral("Version %1\nQt %2\nBuilt %3")
        .arg(QStringLiteral(HALVOR_VERSION), QString::fromLatin1(qVersion()), QStringLiteral(__DATE__));
}
} // namespace

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent)
    , notice_(new QLabel(this))
{
    setWindowTitle(QStringLiteral("About"));

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(IconSize));
    icon->setAlignment(Qt::AlignTop);
    QFont noticeFont = notice_->font();
    noticeFont.setBold(true);
    notice_->setFont(noticeFont);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1);
    layout->addWidget(notice_, 0, 1);
    layout->addWidget(new QLabel(VersionText(), this), 1, 1);
    layout->addWidget(buttons, 2, 0, 1, 2);
    // The dialog follows the layout's size hint, so a longer notice widens it and the user cannot
    // resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString AboutDlg::notice() const
{
    return notice_->text();
}

void AboutDlg::setNotice(const QString& text)
{
    notice_->setText(text);
}

void AboutDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // window() gives the top-level window even if the parent is a widget inside it; with its
    // centre at x 400, a dialog 200 wide moves to x 300. Without a parent the placement is left as
    // it is.
    if (const QWidget* owner = parentWidget()) {
        const QRect area = owner->window()->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}
