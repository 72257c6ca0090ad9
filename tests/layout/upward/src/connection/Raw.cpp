#include <QTcpSocket>
#include <sys/socket.h>
#include <vector>
#include <zip.h>
