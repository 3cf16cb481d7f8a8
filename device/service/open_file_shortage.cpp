/*
 * Tells running out of descriptors apart from other errors, by errno value or, when none was
 * reported, by trying to open one more descriptor.
 */
#include "open_file_shortage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

int openFileShortage()
{
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        return 0;
    }
    // A probe failing for another reason, such as EACCES, gives 0.
    return isOpenFileShortage(errno) ? errno : 0;
}
