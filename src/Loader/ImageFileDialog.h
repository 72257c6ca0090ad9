#pragma once

#include <QFileDialog>

// The open and save dialog of the image files: Qt's own dialog on every desktop, whose save refuses a
// name in a folder that does not exist, as it refuses a missing file when opening. Qt's dialog alone
// accepts such a name for a new file.
class ImageFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit ImageFileDialog(QWidget* parent);

protected:
    void accept() override;
};
