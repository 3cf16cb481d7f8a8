/*
 * Turns a receipt's entries into plain text and estimates the memory an entry takes.
 * renderReceiptText() visits the entries in order and gives each one line; text lines are indented
 * by the columns they take on paper and followed by their size and emphasis in brackets. Apart
 * from that, a process-wide factory pointer connects this code to a picture writer: until one is
 * installed, createReceiptPictureWriter() returns null.
 */
#include "virtual_printer_receipt.h"

#include <QStringList>

#include <algorithm>
#include <atomic>

namespace {

// Atomic, so that installing a writer on one thread and looking it up on another is no data race.
std::atomic<ReceiptPictureWriterFactory> g_pictureWriterFactory{nullptr};

QString sizeMark(int height, int width)
{
    // 1B 21 can only double, and its receipts have always said so in words.
    if (height <= 2 && width <= 2) {
        // Normal size leaves the list empty and gives an empty mark. The words apply only while
        // both factors are at most 2: height 2 with width 3 reads "height 2, width 3".
        QStringList marks;
        if (height == 2)
            marks << QStringLiteral("double-high");
        if (width == 2)
            marks << QStringLiteral("double-wide");
        return marks.join(QStringLiteral(", "));
    }
    QStringList marks;
    if (height > 1)
        marks << QStringLiteral("height %1").arg(height);
    if (width > 1)
        marks << QStringLiteral("width %1").arg(width);
    return marks.join(QStringLiteral(", "));
}

QString imageMark(const ReceiptLine &line)
{
    int width = 0;
    int height = 0;
    // Runs stand side by side, so widths add up and the tallest counts: 100 x 24 and 60 x 8 give
    // "bit image 160 x 24". Text runs have an empty image and add nothing.
    for (const ReceiptRun &run : line.runs) {
        width += run.image.width;
        height = std::max(height, run.image.height);
    }
    return width > 0 ? QStringLiteral("bit image %1 x %2").arg(width).arg(height) : QString();
}

// Code data as one line of text: control bytes would break the receipt's lines.
QString printableData(const QByteArray &data)
{
    // Bytes that are not valid UTF-8 become replacement characters here.
    QString text = QString::fromUtf8(data);
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    }
    return text;
}

QString alignedText(const QString &text, int width, ReceiptAlignment alignment)
{
    // Width comes in columns, not characters: ten double-wide characters take 20, leaving 22, so
    // centring indents by 11 and right alignment by 22. A line wider than the paper gets no indent
    // and is not shortened.
    const int room = std::max(0, kReceiptColumns - width);
    int indent = 0;
    if (alignment == ReceiptAlignment::Centre)
        indent = room / 2;
    else if (alignment == ReceiptAlignment::Right)
        indent = room;
    return QString(indent, u' ') + text;
}

} // namespace

qsizetype receiptEntryBytes(const ReceiptEntry &entry)
{
    constexpr qsizetype kEntryCost = 128;
    constexpr qsizetype kRunCost = 96;
    if (const auto *line = std::get_if<ReceiptLine>(&entry)) {
        // The characters are held twice, in the line and in its runs.
        qsizetype bytes = kEntryCost + line->text.size() * 4;
        for (const ReceiptRun &run : line->runs)
            bytes += kRunCost + run.image.bits.size();
        return bytes;
    }
    if (const auto *image = std::get_if<ReceiptImage>(&entry))
        return kEntryCost + image->bitmap.bits.size();
    if (const auto *code = std::get_if<ReceiptCode>(&entry))
        return kEntryCost + code->symbology.size() * 2 + code->data.size();
    return kEntryCost;
}

int receiptLineWidth(const ReceiptLine &line)
{
    int columns = 0;
    for (const ReceiptRun &run : line.runs)
        columns += int(run.text.size()) * run.style.width;
    return columns;
}

QString renderReceiptLine(const ReceiptLine &line)
{
    QStringList marks;
    if (const QString size = sizeMark(line.height, line.width); !size.isEmpty())
        marks << size;
    if (line.bold)
        marks << QStringLiteral("bold");
    if (line.underline)
        marks << QStringLiteral("underline");
    if (line.reverse)
        marks << QStringLiteral("reverse");
    if (const QString image = imageMark(line); !image.isEmpty())
        marks << image;

    // Without text there is nothing to align: a blank line stays empty, and one holding only a bit
    // image shows just its marks.
    if (line.text.isEmpty())
        return marks.isEmpty() ? QString() : u'[' + marks.join(QStringLiteral(", ")) + u']';
    QString text = alignedText(line.text, receiptLineWidth(line), line.alignment);
    if (!marks.isEmpty())
        text += QStringLiteral("  [") + marks.join(QStringLiteral(", ")) + u']';
    return text;
}

QString renderCut(bool partial)
{
    const QString label = partial ? QStringLiteral(" partial cut ") : QStringLiteral(" cut ");
    const int dashes = kReceiptColumns - int(label.size());
    // An odd remainder puts the extra dash on the right: " partial cut " leaves 29 dashes, 14
    // before and 15 after.
    return QString(dashes / 2, u'-') + label + QString(dashes - dashes / 2, u'-');
}

QString renderReceiptText(const Receipt &receipt)
{
    // std::visit needs an overload for each type in ReceiptEntry, so a new entry type does not
    // compile until it is rendered here.
    struct Render
    {
        QString operator()(const ReceiptLine &line) const { return renderReceiptLine(line); }
        QString operator()(const ReceiptImage &image) const
        {
            return QStringLiteral("[raster image %1 x %2]")
                .arg(image.bitmap.width)
                .arg(image.bitmap.height);
        }
        QString operator()(const ReceiptCode &code) const
        {
            // Both values are filled in by one arg() call, so a percent sign in either is never
            // taken for a placeholder.
            return QStringLiteral("[%1: %2]").arg(code.symbology, printableData(code.data));
        }
        QString operator()(const ReceiptCut &cut) const { return renderCut(cut.partial); }
    };
    QString text;
    for (const ReceiptEntry &entry : receipt) {
        text += std::visit(Render{}, entry);
        text += u'\n';
    }
    return text;
}

void installReceiptPictureWriter(ReceiptPictureWriterFactory factory)
{
    // Replaces the previous factory for later lookups; writers already created are not affected.
    g_pictureWriterFactory.store(factory);
}

std::unique_ptr<ReceiptSink> createReceiptPictureWriter(const QString &folder)
{
    // Loaded once, so that the null test and the call use the same pointer even if another is
    // installed in between.
    const ReceiptPictureWriterFactory factory = g_pictureWriterFactory.load();
    return factory ? factory(folder) : nullptr;
}
