#pragma once

// How `read` tells a changed printer without a memory of its own: the
// latest entry the reading history holds under the reading's name is the
// printer last seen there (printer_changes.h has the rule).

#include "history_store.h"
#include "printer_reading.h"

#include <memory>

class HistoryChanges
{
public:
    // A history that is missing or cannot be read tells nothing (its error
    // is the history's own to report).
    explicit HistoryChanges(const QString &historyFile);
    ~HistoryChanges();

    // Sets reading.change when the history's latest entry under its name is
    // of another printer.
    void note(PrinterReading &reading) const;

private:
    std::unique_ptr<HistoryStore> m_store;
};
