#pragma once

// The lines of a device file as QSettings reads them, for what QSettings does
// not tell: a key given twice in a group (the later one silently wins) and
// lines it skips without a word (no '=', or garbage before the first group,
// where an open quote can swallow the groups after it). Same syntax as
// QSettings' INI format: a UTF-8 BOM, LF, CRLF or CR line ends, ';' comments,
// quotes that run across lines, '\' escapes, %XX and %UXXXX in names, '\' and
// '/' as group separators, [General] as the top level.

#include <QByteArrayView>
#include <QList>
#include <QString>

struct DeviceFileLine
{
    enum class Kind { Group, Key, Stray };
    Kind kind = Kind::Stray;
    // What QSettings puts before a key of its group: "Printer1/", "" before
    // the first group and in [General].
    QString keyPrefix;
    QString name;     // a Group's or Key's name, unescaped as QSettings does
    int line = 0;     // 1-based, where it starts
    int lastLine = 0; // where it ends: later when a quote ran on
    QString text;     // its first physical line, for messages
};

QList<DeviceFileLine> scanDeviceFileLines(QByteArrayView data);
