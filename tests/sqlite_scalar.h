#pragma once

// One number SQLite itself gives for a statement on a file, as a technician
// with the sqlite3 shell would look; -1 when it gives none.

#include <QFile>
#include <QString>

#include <sqlite3.h>

inline qint64 sqliteScalar(const QString &file, const char *sql,
                           int openFlags = SQLITE_OPEN_READWRITE)
{
    sqlite3 *db = nullptr;
    qint64 value = -1;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, openFlags, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}
