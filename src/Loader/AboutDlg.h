#pragma once

#include <QDialog>

class QLabel;

// The about box: the information icon, a notice line chosen by the window, the program's version
// information and an OK button; it opens centred on its parent.
class AboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget* parent = nullptr);

    QString notice() const;
    void setNotice(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* notice_;
};
