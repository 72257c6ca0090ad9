#pragma once

#include <QString>

// The text logged after "FTP: " when the device refused an operation of the given transfer kind.
QString FtpFailureText(int transType);
