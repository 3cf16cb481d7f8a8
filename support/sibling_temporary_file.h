#pragma once

// Temporary files written beside a file that they then replace by a rename,
// so that a reader sees the old file or the new one and never half of one.
// They are named FILE.odomira-tmp-XXXXXX: a fixed infix that no person would
// choose, then mkstemp's six random letters and digits. Whoever cleans up
// after a writer that was killed before its rename removes names of exactly
// that form and nothing else, so the user's own files beside FILE
// (FILE.backup, FILE.2026ab, FILE.copy01) are never touched.

#include <QString>
#include <QStringView>

// Creates an empty temporary file beside `target` (mode 0600, O_CLOEXEC) and
// returns its descriptor, with its path in *path; -1 with errno set when it
// cannot be made.
int createSiblingTemporaryFile(const QString &target, QString *path);

// Whether `entry`, a name in the folder of a file named `targetName` (no
// folder part), is one of that file's temporary files.
bool isSiblingTemporaryFileName(QStringView targetName, QStringView entry);
