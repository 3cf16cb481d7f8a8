#pragma once

// The in-process virtual printer as a link. It owns the printer, which
// outlives connections: Release and a new Claim reconnect to the same one.
// A connection holds the printer's state file (open takes it, close gives it
// back), so two programs on one virtual printer never overwrite each other.

#include "printer_link.h"
#include "virtual_printer.h"

#include <memory>

class VirtualLink : public PrinterLink
{
public:
    explicit VirtualLink(const VirtualPrinterConfig &config);
    ~VirtualLink() override;

    LinkStatus open(QDeadlineTimer deadline) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    LinkStatus write(QByteArrayView bytes, QDeadlineTimer deadline) override;
    LinkStatus read(QByteArray &into, qsizetype atLeast, qsizetype maxBytes,
                    QDeadlineTimer deadline) override;
    bool reopenDiscardsLateBytes() const override { return true; }

    VirtualPrinter *printer() const { return m_printer.get(); }

private:
    LinkStatus dropped();
    bool stateLost();

    std::unique_ptr<VirtualPrinter> m_printer;
    QByteArray m_pending; // taken from the printer, not yet read
    bool m_open = false;
    int m_failedSavesSeen = 0;
};
