#include "counter_operations.h"

#include "counter_catalogue.h"
#include "printer_control.h"
#include "printer_start.h"

#include <array>

namespace {

const QString kReadFailed = QStringLiteral("Read failed on Printer1. Error = ");
const QString kResetFailed = QStringLiteral("Reset failed on Printer1. Error = ");
const QString kPrintFailed = QStringLiteral("Print failed on Printer1. Error = ");

const QString kEsc = QString(QChar(27));
const QString kCrLf = QStringLiteral("\r\n");

// The report reads each block by codes 11, 20, 10, 21, 40, 41, 50, 60, 70 (or
// their life-time twins), an order of its own; these are those codes' rows.
constexpr std::array<std::size_t, kCounterCount> kReportReadRows{0, 2, 3, 4, 5, 1, 6, 7, 8};

// A click reports only its first failure; the later ones usually follow from it.
class FirstFailure
{
public:
    // everyMissingFails: the click asks for enough counters that no model
    // lacks them all; when every one is missing, the printer answered none.
    explicit FirstFailure(bool everyMissingFails = false) : m_everyMissingFails(everyMissingFails)
    {}

    void note(const QString &prefix, int32_t code)
    {
        if (code != OPOS_SUCCESS && !m_message)
            m_message = printerErrorText(prefix, code);
    }
    // A counter the model lacks (E_ILLEGAL) is no failure of its own.
    void noteCounter(const QString &prefix, int32_t code)
    {
        if (code != OPOS_E_ILLEGAL) {
            ++m_counted;
            note(prefix, code);
        } else if (!m_firstMissing) {
            m_firstMissing = printerErrorText(prefix, code);
        }
    }
    std::optional<QString> message() const
    {
        // Then the first missing counter was the click's first failure.
        if (m_everyMissingFails && m_firstMissing && m_counted == 0)
            return m_firstMissing;
        return m_message;
    }

private:
    bool m_everyMissingFails;
    int m_counted = 0; // counter calls that did not say "missing"
    std::optional<QString> m_firstMissing;
    std::optional<QString> m_message;
};

// Each read gets a reply of its own, so a read that fails can never show the
// digits of an earlier one.
QString readValue(PrinterControl &printer, int32_t code, FirstFailure &failure)
{
    QString reply;
    const int32_t result = ReadCounter(printer, code, reply);
    failure.noteCounter(kReadFailed, result);
    if (result == OPOS_SUCCESS)
        return FormatCounterValue(reply);
    return QString::fromLatin1(kUnavailableCounterValue);
}

std::optional<std::size_t> rowWithListLabel(const QString &text)
{
    for (std::size_t row : kRowsInCodeOrder) {
        if (CounterCatalogue[row].listLabel == text)
            return row;
    }
    return std::nullopt;
}

using BlockValues = std::array<QString, kCounterCount>; // in catalogue order

BlockValues readBlock(PrinterControl &printer, int32_t CounterInfo::*code, FirstFailure &failure)
{
    BlockValues values;
    for (std::size_t row : kReportReadRows)
        values[row] = readValue(printer, CounterCatalogue[row].*code, failure);
    return values;
}

void printLine(PrinterControl &printer, const QString &line, FirstFailure &failure)
{
    failure.note(kPrintFailed, printer.PrintNormal(PTR_S_RECEIPT, line));
}

QString titleLine(const QString &title)
{
    return kEsc + QStringLiteral("|3C") + kEsc + QStringLiteral("|cA") + title + kCrLf + kCrLf;
}

// The last line of a block carries a second CRLF to leave an empty line after it.
QString counterLine(std::size_t row, const QString &value)
{
    QString line = CounterCatalogue[row].reportLabel + value + kCrLf;
    if (row == kCounterCount - 1)
        line += kCrLf;
    return line;
}

void printBlock(PrinterControl &printer, const QString &title, const BlockValues &values,
                FirstFailure &failure)
{
    printLine(printer, titleLine(title), failure);
    for (std::size_t row = 0; row < kCounterCount; ++row)
        printLine(printer, counterLine(row, values[row]), failure);
}

// Cut where the printer can; else feed the report up to the tear bar.
QString paperEnd(PrinterControl &printer)
{
    if (printer.CapRecPapercut())
        return kEsc + QStringLiteral("|fP");
    return kEsc + QLatin1Char('|') + QString::number(printer.RecLinesToPaperCut()) +
           QStringLiteral("lF");
}

} // namespace

ViewResult viewCounters(PrinterControl &printer, const QString &combo1Text,
                        const QString &combo2Text)
{
    ViewResult result;
    FirstFailure failure;
    if (const auto row = rowWithListLabel(combo1Text))
        result.text1 = readValue(printer, CounterCatalogue[*row].resettableCode, failure);
    if (const auto row = rowWithListLabel(combo2Text))
        result.text2 = readValue(printer, CounterCatalogue[*row].nonResettableCode, failure);
    result.errorMessage = failure.message();
    return result;
}

std::optional<QString> resetCounters(PrinterControl &printer)
{
    FirstFailure failure(true);
    QString buffer;
    for (std::size_t row : kRowsInCodeOrder)
        failure.noteCounter(kResetFailed,
                            ResetCounter(printer, CounterCatalogue[row].resettableCode, buffer));
    return failure.message();
}

std::optional<QString> printCounterReport(PrinterControl &printer)
{
    FirstFailure failure(true);
    const BlockValues resettable = readBlock(printer, &CounterInfo::resettableCode, failure);
    printBlock(printer, QStringLiteral("Resettable Counters"), resettable, failure);
    const BlockValues lifeTime = readBlock(printer, &CounterInfo::nonResettableCode, failure);
    printBlock(printer, QStringLiteral("Non-Resettable Counters"), lifeTime, failure);
    printLine(printer, paperEnd(printer), failure);
    return failure.message();
}
