#pragma once

// Where what the printer prints goes: each entry is kept for the getters
// (its latest few MiB when nobody takes it), or handed on as the receipt
// finishes to a handler and to the receipts folder's pictures, in parts when
// a receipt runs on without a cut. It is handed entries and knows nothing of
// how they were printed.

#include "virtual_printer_receipt.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ReceiptBook
{
public:
    using Handler = std::function<void(const Receipt &)>;

    // With a folder, finished receipts are also drawn there (where this
    // program draws pictures; it says once when it does not).
    explicit ReceiptBook(const QString &picturesFolder);
    ~ReceiptBook();
    ReceiptBook(const ReceiptBook &) = delete;
    ReceiptBook &operator=(const ReceiptBook &) = delete;

    // With a handler, entries are no longer kept for the getters.
    void setHandler(Handler handler);

    void record(ReceiptEntry entry);
    // The handler gets what was printed since it was last called, if anything
    // was; the pictures the same when there is more than cuts to draw.
    void finish();

    const Receipt &kept() const { return m_kept; }
    QList<ReceiptLine> keptLines() const;
    int keptCuts() const;
    // The kept receipt as plain text (renderReceiptText), then cleared.
    QString takeAll();
    // The kept receipt up to and including its first cut, then cleared up to
    // there; nullopt while nothing has been cut off.
    std::optional<QString> takeUpToCut();

private:
    QString take(qsizetype count); // the first `count` kept entries as text

    Receipt m_kept;
    qsizetype m_keptBytes = 0;
    std::unique_ptr<ReceiptSink> m_pictures;
    Handler m_handler;
    Receipt m_unfinished; // what the pictures and the handler have not had yet
    qsizetype m_unfinishedBytes = 0;
    int m_unfinishedDots = 0;
};
