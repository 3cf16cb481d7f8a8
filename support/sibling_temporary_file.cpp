/*
 * Builds the names of a target's temporary files and recognises them again. Both functions work
 * from the same infix and random part, so a change to either constant leaves files under the old
 * form unrecognised.
 */
#include "sibling_temporary_file.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>

namespace {

constexpr QStringView kInfix = u".odomira-tmp-";
constexpr QStringView kRandomPart = u"XXXXXX"; // what mkstemp replaces

// mkstemp draws its random part from these.
bool isRandomPartCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

} // namespace

int createSiblingTemporaryFile(const QString &target, QString *path)
{
    // mkostemp writes its choice over the X's in this buffer, so afterwards it holds the real
    // path.
    QByteArray name = QFile::encodeName(target + kInfix.toString() + kRandomPart.toString());
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0 && path)
        *path = QFile::decodeName(name);
    return fd;
}

bool isSiblingTemporaryFileName(QStringView targetName, QStringView entry)
{
    // The exact length, 5 + 13 + 6 = 24 for "a.ini", keeps sliced() and last() in range.
    if (targetName.isEmpty() ||
        entry.size() != targetName.size() + kInfix.size() + kRandomPart.size() ||
        !entry.startsWith(targetName) || !entry.sliced(targetName.size()).startsWith(kInfix))
        return false;
    const QStringView random = entry.last(kRandomPart.size());
    return std::all_of(random.begin(), random.end(), isRandomPartCharacter);
}
