#include "counter_catalogue.h"

// Counter replies are decimal text. The value shown is the reply's leading
// number written plainly, kept as digits throughout so that no counter passes
// through floating point on its way to the screen.

namespace {

constexpr int kSignificantDigits = 15;

struct Decimal
{
    bool negative = false;
    QString whole;    // digits before the point, no leading zeros
    QString fraction; // digits after the point, no trailing zeros
};

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Blanks, tabs and line feeds count for nothing wherever they stand.
QString withoutIgnoredCharacters(const QString &reply)
{
    QString kept;
    kept.reserve(reply.size());
    for (QChar c : reply) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
            kept.append(c);
    }
    return kept;
}

void trim(Decimal &number)
{
    qsizetype leading = 0;
    while (leading < number.whole.size() && number.whole.at(leading) == QLatin1Char('0'))
        ++leading;
    number.whole.remove(0, leading);
    while (number.fraction.endsWith(QLatin1Char('0')))
        number.fraction.chop(1);
}

Decimal parseLeadingNumber(const QString &reply)
{
    const QString text = withoutIgnoredCharacters(reply);
    Decimal number;
    qsizetype i = 0;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        number.negative = text.at(i++) == QLatin1Char('-');
    while (i < text.size() && isAsciiDigit(text.at(i)))
        number.whole.append(text.at(i++));
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < text.size() && isAsciiDigit(text.at(i)))
            number.fraction.append(text.at(i++));
    }
    trim(number);
    return number;
}

// Adds one unit in the last place; returns true when the carry runs off the front.
bool incrementDigits(QString &digits)
{
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits.at(i) != QLatin1Char('9')) {
            digits[i] = QChar(digits.at(i).unicode() + 1);
            return false;
        }
        digits[i] = QLatin1Char('0');
    }
    digits.prepend(QLatin1Char('1'));
    return true;
}

// Rounds half away from zero to kSignificantDigits; dropped whole digits become zeros.
void roundToSignificantDigits(Decimal &number)
{
    const QString digits = number.whole + number.fraction;
    qsizetype firstSignificant = 0;
    while (firstSignificant < digits.size() && digits.at(firstSignificant) == QLatin1Char('0'))
        ++firstSignificant;
    const qsizetype keep = firstSignificant + kSignificantDigits;
    if (digits.size() <= keep)
        return;

    QString kept = digits.left(keep);
    qsizetype wholeLength = number.whole.size();
    if (digits.at(keep) >= QLatin1Char('5') && incrementDigits(kept))
        ++wholeLength;
    if (kept.size() < wholeLength)
        kept.append(QString(wholeLength - kept.size(), QLatin1Char('0')));
    number.whole = kept.left(wholeLength);
    number.fraction = kept.mid(wholeLength);
    trim(number);
}

} // namespace

QString FormatCounterValue(const QString &reply)
{
    Decimal number = parseLeadingNumber(reply);
    roundToSignificantDigits(number);
    if (number.whole.isEmpty() && number.fraction.isEmpty())
        return QStringLiteral("0");
    QString text = number.negative ? QStringLiteral("-") : QString();
    text += number.whole.isEmpty() ? QStringLiteral("0") : number.whole;
    if (!number.fraction.isEmpty())
        text += QLatin1Char('.') + number.fraction;
    return text;
}
