#pragma once

// `metrics --output FILE`: FILE replaced whole, so that the node exporter's
// textfile collector never reads half of it. The new text is written to a
// temporary file beside FILE (created exclusively, never through a link),
// synced and renamed over FILE: a symbolic link at FILE is replaced as a
// link and its target never written. Temporary files that a killed run left
// beside FILE are removed first, and only those: names of exactly the
// program's temporary-file form for FILE, regular files of ours that no
// running writer holds.

#include <QByteArray>
#include <QString>

// False with the reason in *error when FILE cannot be written.
bool replaceFileContents(const QString &path, const QByteArray &bytes, QString *error);
