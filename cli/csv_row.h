#pragma once

// One CSV record (RFC 4180) for the formats of `read`, `history` and
// `forecast`: a field with a comma, a quote or a line end is quoted, its
// quotes doubled, and the record ends in CR LF.

#include <QString>
#include <QStringList>

QString csvRow(const QStringList &fields);
