/*
 * Joins version strings fixed at compile time with Qt's run-time version.
 */
#include "build_info.h"

#include <QtGlobal>

BuildInfo buildInfo()
{
    return {QStringLiteral(ODOMIRA_VERSION), QStringLiteral(ODOMIRA_REVISION),
            QString::fromLatin1(qVersion())};
}
