#pragma once

// What serve makes of each reading once, however many scrapes share it:
// another printer answering under the name (counted, and logged naming
// both), a printer that fails or answers again (logged when that changes,
// so that a printer that stays down does not fill the log).

#include "printer_changes.h"
#include "printer_reading.h"

#include <QHash>
#include <QString>

class ReadingWatch
{
public:
    // Sets reading.change where another printer answers. One reading at a time.
    void ended(PrinterReading &reading);
    // Changed printers counted per name so far; from any thread.
    QHash<QString, quint64> changes() const { return m_changes.counts(); }

private:
    PrinterChanges m_changes;
    QHash<QString, QString> m_lastFailure; // by printer, only in ended()
};
