/*
 * Gathers printed entries in two independent lists. The unfinished list feeds the pictures and the
 * handler and is emptied by finish(); the kept list feeds the getters and is emptied by the take
 * methods. record() decides which of the two an entry joins, and the running byte totals must
 * change together with their lists, since the size limits rest on them.
 */
#include "receipt_book.h"

#include <algorithm>
#include <utility>

namespace {

// The receipt kept for takeAll when nobody takes it: its latest part.
constexpr qsizetype kMaxKeptReceiptBytes = 4 << 20; // as receiptEntryBytes counts

bool isCut(const ReceiptEntry &entry)
{
    return std::holds_alternative<ReceiptCut>(entry);
}

} // namespace

ReceiptBook::ReceiptBook(const QString &picturesFolder)
{
    if (picturesFolder.isEmpty())
        return;
    m_pictures = createReceiptPictureWriter(picturesFolder);
    if (!m_pictures)
        qWarning("virtual printer: this program draws no receipt pictures; %s stays empty",
                 qPrintable(picturesFolder));
}

// Does not call finish(), so the owner has to do that first if the last part is still to be handed
// on.
ReceiptBook::~ReceiptBook() = default;

// Entries kept before the call stay until they are taken. An empty handler makes record() keep
// entries again.
void ReceiptBook::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void ReceiptBook::record(ReceiptEntry entry)
{
    const qsizetype bytes = receiptEntryBytes(entry);
    if (m_pictures || m_handler) {
        const int dots = receiptEntryHeight(entry);
        // The limits are tested before the entry is added, so a part exceeds them only when a
        // single entry does so alone. If the list is still empty then, finish() hands on nothing.
        if (m_unfinished.size() >= kMaxReceiptPartEntries ||
            m_unfinishedBytes + bytes > kMaxReceiptPartBytes ||
            m_unfinishedDots + dots > kMaxReceiptPartDots)
            finish(); // a receipt that never ends is shown in parts
        m_unfinishedBytes += bytes;
        m_unfinishedDots += dots;
        m_unfinished.append(entry);
    }
    if (m_handler)
        return; // the handler has it
    // Nobody is taking the receipt: keep its latest part.
    while (!m_kept.isEmpty() && m_keptBytes + bytes > kMaxKeptReceiptBytes) {
        m_keptBytes -= receiptEntryBytes(m_kept.first());
        m_kept.removeFirst();
    }
    m_keptBytes += bytes;
    m_kept.append(std::move(entry));
}

void ReceiptBook::finish()
{
    // The list and its totals are reset before anyone is called, so an entry recorded from inside
    // the handler starts a new part.
    const Receipt finished = std::exchange(m_unfinished, {});
    m_unfinishedBytes = 0;
    m_unfinishedDots = 0;
    const bool printed = !std::all_of(finished.cbegin(), finished.cend(), isCut);
    if (m_pictures && printed)
        m_pictures->receiptFinished(finished);
    if (m_handler && !finished.isEmpty())
        m_handler(finished);
}

QList<ReceiptLine> ReceiptBook::keptLines() const
{
    QList<ReceiptLine> lines;
    for (const ReceiptEntry &entry : m_kept) {
        if (const auto *line = std::get_if<ReceiptLine>(&entry))
            lines.append(*line);
    }
    return lines;
}

int ReceiptBook::keptCuts() const
{
    return int(std::count_if(m_kept.cbegin(), m_kept.cend(), isCut));
}

QString ReceiptBook::takeAll()
{
    return take(m_kept.size());
}

std::optional<QString> ReceiptBook::takeUpToCut()
{
    const auto cut = std::find_if(m_kept.cbegin(), m_kept.cend(), isCut);
    if (cut == m_kept.cend())
        return std::nullopt;
    // The + 1 takes the cut along: with two lines before it, the cut is at index 2 and 3 entries
    // are taken.
    return take((cut - m_kept.cbegin()) + 1);
}

QString ReceiptBook::take(qsizetype count)
{
    // count must not exceed the number of kept entries; both callers derive it from the list
    // itself.
    const Receipt taken = m_kept.first(count);
    m_kept.remove(0, count);
    for (const ReceiptEntry &entry : taken)
        m_keptBytes -= receiptEntryBytes(entry);
    return renderReceiptText(taken);
}
