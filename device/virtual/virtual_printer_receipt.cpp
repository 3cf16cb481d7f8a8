#include "virtual_printer_receipt.h"

#include <QStringList>

int receiptLineWidth(const ReceiptLine &line)
{
    return int(line.text.size()) * (line.doubleWide ? 2 : 1);
}

QString renderReceiptLine(const ReceiptLine &line)
{
    const int room = qMax(0, kReceiptColumns - receiptLineWidth(line));
    int indent = 0;
    if (line.alignment == ReceiptLine::Alignment::Centre)
        indent = room / 2;
    else if (line.alignment == ReceiptLine::Alignment::Right)
        indent = room;
    QString text = QString(indent, u' ') + line.text;

    QStringList marks;
    if (line.doubleHigh)
        marks << QStringLiteral("double-high");
    if (line.doubleWide)
        marks << QStringLiteral("double-wide");
    if (line.bold)
        marks << QStringLiteral("bold");
    if (!marks.isEmpty())
        text += QStringLiteral("  [") + marks.join(QStringLiteral(", ")) + u']';
    return text;
}

QString renderCut(bool partial)
{
    const QString label = partial ? QStringLiteral(" partial cut ") : QStringLiteral(" cut ");
    const int dashes = kReceiptColumns - int(label.size());
    return QString(dashes / 2, u'-') + label + QString(dashes - dashes / 2, u'-');
}
