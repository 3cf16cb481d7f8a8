/*
 * Turns the raw bytes of an identity item into printable ASCII, with an optional cut mark at the
 * end.
 */
#include "printer_identity.h"

namespace {

bool isPlainByte(uint8_t byte)
{
    return byte >= 0x20 && byte <= 0x7E && byte != '\\';
}

} // namespace

std::optional<QString> printerIdentityText(QByteArrayView bytes, bool cut)
{
    const QByteArrayView trimmed = bytes.trimmed();
    // A cut item with nothing left still yields the mark alone.
    if (trimmed.isEmpty() && !cut)
        return std::nullopt;
    QString text;
    text.reserve(trimmed.size() + 1);
    for (const char c : trimmed) {
        const auto byte = uint8_t(c);
        // Padding keeps each escape two digits wide: 0A gives \x0A, not \xA.
        if (isPlainByte(byte))
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x") +
                    QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    if (cut)
        text += QChar(kIdentityCutMark);
    return text;
}
