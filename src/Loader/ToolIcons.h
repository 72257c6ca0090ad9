#pragma once

#include <QIcon>
#include <QPixmap>

// The program's pictures, drawn in code so that the program needs no image files at run time.
// Tool bar pictures are drawn on a 32 x 32 grid.
QIcon ConnectIcon();
QIcon DisconnectIcon();
QIcon SaveIcon();
QIcon RestoreIcon();
QIcon CancelIcon();
// The product mark and the HALVOR lettering, taller than the caption bar's 18 pixels so it is scaled down.
QPixmap LogoPicture();
// The product mark alone.
QIcon AppIcon();
