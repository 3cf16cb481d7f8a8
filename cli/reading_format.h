#pragma once

// The readings of `read` as text for people, JSON or CSV (RFC 4180) for
// scripts. A counter that could not be read or that the model lacks is "n/a"
// in text, null in JSON and an empty field in CSV: never a number.

#include "printer_reading.h"

#include <QByteArray>
#include <QList>

enum class ReadingFormat { Text, Json, Csv };

QByteArray formatReadings(const QList<PrinterReading> &readings, ReadingFormat format);

// The same output a reading at a time, so that each can be shown as soon as
// it is in: begin(), then add() for each reading, then end().
class ReadingWriter
{
public:
    explicit ReadingWriter(ReadingFormat format) : m_format(format) {}
    QByteArray begin() const;
    QByteArray add(const PrinterReading &reading);
    QByteArray end() const;

private:
    ReadingFormat m_format;
    bool m_first = true;
};

// "claim failed, error 112 (E_TIMEOUT): why".
QString failureText(const PrinterFailure &failure);

// One line for stderr: the printer, the failing step, the result code and why.
QString failureLine(const QString &printer, const PrinterFailure &failure);
