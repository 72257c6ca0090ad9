#pragma once

#include <QtGlobal>

// What this process has read through system calls so far (files and sockets alike), by the kernel's
// count; -1 where the kernel does not count it. A test compares two counts to see how often its data
// was read.
qint64 BytesReadByProcess();
