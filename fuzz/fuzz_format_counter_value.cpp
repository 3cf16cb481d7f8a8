// Any reply text through FormatCounterValue. The value must be a plain
// decimal number (no leading zeros, no trailing fraction zeros, at most 15
// significant digits, never "-0"), formatting it again must change nothing,
// and it must be the reply's leading number to within 15 digits.

#include "counter_catalogue.h"
#include "fuzz_check.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

void checkPlainDecimal(const QString &value)
{
    FUZZ_CHECK(value != QLatin1String("-0"));
    const qsizetype start = value.startsWith(QLatin1Char('-')) ? 1 : 0;
    const qsizetype point = value.indexOf(QLatin1Char('.'));
    const QString whole = value.mid(start, point < 0 ? -1 : point - start);
    const QString fraction = point < 0 ? QString() : value.mid(point + 1);
    FUZZ_CHECK(!whole.isEmpty());
    FUZZ_CHECK(whole == QLatin1String("0") || whole.front() != QLatin1Char('0'));
    FUZZ_CHECK(point < 0 || (!fraction.isEmpty() && !fraction.endsWith(QLatin1Char('0'))));
    for (QChar c : whole + fraction)
        FUZZ_CHECK(isDigit(c));

    QString significant = whole + fraction;
    while (significant.startsWith(QLatin1Char('0')))
        significant.remove(0, 1);
    while (significant.endsWith(QLatin1Char('0')))
        significant.chop(1);
    FUZZ_CHECK(significant.size() <= 15);
}

// The reply's leading number as C text: blanks, tabs and line feeds left
// out, then sign, digits, point, digits.
QByteArray leadingNumber(const QString &reply, bool *hasDigits)
{
    QByteArray number;
    *hasDigits = false;
    bool signAllowed = true;
    bool pointAllowed = true;
    for (QChar c : reply) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n'))
            continue;
        if (signAllowed && (c == QLatin1Char('+') || c == QLatin1Char('-'))) {
        } else if (pointAllowed && c == QLatin1Char('.')) {
            pointAllowed = false;
        } else if (isDigit(c)) {
            *hasDigits = true;
        } else {
            break;
        }
        signAllowed = false;
        number += char(c.unicode());
    }
    return number;
}

void checkValue(const QString &reply, const QString &value)
{
    bool hasDigits = false;
    const QByteArray number = leadingNumber(reply, &hasDigits);
    if (!hasDigits) {
        FUZZ_CHECK(value == QLatin1String("0"));
        return;
    }
    // long double holds about 19 digits: enough to see an error in the 15th.
    if (number.size() > 4000)
        return;
    const long double expected = std::strtold(number.constData(), nullptr);
    const long double shown = std::strtold(value.toLatin1().constData(), nullptr);
    FUZZ_CHECK(std::isfinite(expected) && std::isfinite(shown));
    FUZZ_CHECK(std::fabs(shown - expected) <= 1e-14L * std::fabs(expected));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString value = FormatCounterValue(reply);
    checkPlainDecimal(value);
    FUZZ_CHECK(FormatCounterValue(value) == value);
    checkValue(reply, value);
    return 0;
}
