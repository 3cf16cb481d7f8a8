#pragma once

// What build of the program is running, for odomira_build_info.

#include <QString>

struct BuildInfo
{
    QString version;
    QString revision;  // the source revision it was configured from; "unknown" outside git
    QString qtVersion; // of the Qt library it runs with
};

BuildInfo buildInfo();
