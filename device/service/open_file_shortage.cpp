#include "open_file_shortage.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

bool isOpenFileShortage(int error)
{
    return error == EMFILE || error == ENFILE;
}

QString systemErrorText(int error)
{
    const QString words = QString::fromLocal8Bit(std::strerror(error));
    if (error == EMFILE)
        return words + QStringLiteral(" (EMFILE)");
    if (error == ENFILE)
        return words + QStringLiteral(" (ENFILE)");
    return words;
}

int socketShortage()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        ::close(probe);
        return 0;
    }
    return isOpenFileShortage(errno) ? errno : 0;
}
