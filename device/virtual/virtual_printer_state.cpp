#include "virtual_printer_state.h"

#include <QList>

#include <limits>

namespace {

constexpr QByteArrayView kCounterKey = "counter.";
constexpr QByteArrayView kOperatingKey = "operating_ms.";
constexpr QByteArrayView kVersionLine = "version=1";

// Plain decimal digits only: no sign, blank or base prefix slips through.
std::optional<quint64> parseDecimal(QByteArrayView text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    return value;
}

std::optional<int32_t> parseCode(QByteArrayView text)
{
    const auto code = parseDecimal(text, 5);
    if (!code || *code > 65535)
        return std::nullopt;
    return int32_t(*code);
}

bool decodeLine(QByteArrayView line, VirtualPrinterState &state)
{
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return false;
    const QByteArrayView key = line.first(equals).trimmed();
    const QByteArrayView value = line.sliced(equals + 1).trimmed();
    if (key == "version")
        return value == "1";
    if (key.startsWith(kCounterKey)) {
        const auto code = parseCode(key.sliced(kCounterKey.size()));
        const auto number = parseDecimal(value, 10);
        if (!code || !number || *number > std::numeric_limits<uint32_t>::max())
            return false;
        state.counters.insert(*code, uint32_t(*number));
        return true;
    }
    if (key.startsWith(kOperatingKey)) {
        const auto code = parseCode(key.sliced(kOperatingKey.size()));
        const auto number = parseDecimal(value, 18);
        if (!code || !number)
            return false;
        state.operatingMs.insert(*code, qint64(*number));
        return true;
    }
    return false;
}

} // namespace

QByteArray encodeVirtualPrinterState(const VirtualPrinterState &state)
{
    QByteArray text = "; Odomira virtual printer: maintenance counters\n";
    text += kVersionLine.toByteArray() + '\n';
    for (auto it = state.counters.cbegin(); it != state.counters.cend(); ++it)
        text += kCounterKey.toByteArray() + QByteArray::number(it.key()) + '=' +
                QByteArray::number(it.value()) + '\n';
    for (auto it = state.operatingMs.cbegin(); it != state.operatingMs.cend(); ++it)
        text += kOperatingKey.toByteArray() + QByteArray::number(it.key()) + '=' +
                QByteArray::number(it.value()) + '\n';
    return text;
}

std::optional<VirtualPrinterState> decodeVirtualPrinterState(QByteArrayView text, QString *error)
{
    VirtualPrinterState state;
    bool versioned = false;
    int lineNumber = 0;
    for (const QByteArrayView rawLine : QByteArray(text.data(), text.size()).split('\n')) {
        ++lineNumber;
        const QByteArrayView line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (!decodeLine(line, state)) {
            if (error)
                *error =
                    QStringLiteral("line %1 is not a counter entry: \"%2\"")
                        .arg(lineNumber)
                        .arg(QString::fromLatin1(line.first(qMin<qsizetype>(line.size(), 60))));
            return std::nullopt;
        }
        versioned = versioned || line.startsWith("version");
    }
    if (!versioned) {
        if (error)
            *error = QStringLiteral("no \"version=1\" line");
        return std::nullopt;
    }
    return state;
}
