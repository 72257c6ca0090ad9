#include "Loader/ImageFileDialog.h"

#include <QFileInfo>
#include <QMessageBox>

ImageFileDialog::ImageFileDialog(QWidget* parent)
    : QFileDialog(parent)
{
    // The checks are the tool's own, and nothing is kept by a desktop's dialog beyond the run.
    setOption(QFileDialog::DontUseNativeDialog);
}

void ImageFileDialog::accept()
{
    const QStringList files = selectedFiles();
    if (acceptMode() == AcceptSave && !files.isEmpty()) {
        const QFileInfo file(files.constFirst());
        // A folder's own name opens that folder, as the dialog always does.
        const QString folder = file.absolutePath();
        if (!file.isDir() && !QFileInfo(folder).isDir()) {
            // Qt's wording, so that its translations apply.
            QMessageBox::warning(
                this, windowTitle(),
                QFileDialog::tr(
                    "%1\nDirectory not found.\nPlease verify the correct directory name was given.")
                    .arg(folder));
            return;
        }
    }
    QFileDialog::accept();
}
