// The reading history's costs, each against a limit measured in the same run:
//   (q) `read --record` of 100 printer-sims (9600 baud) against `read` alone;
//   (r) `forecast` over 100 printers x one year of 15-minute readings against
//       the sqlite3 shell running the same selection into /dev/null;
//   (s) the fleet page of 1,000 printers from their latest readings against
//       the metrics text of the same readings (the formatters alone).
// And the history's size per printer-year. Timed by hand: medians of
// alternating samples. Usage: bench_history [REPETITIONS]

#include "counter_deltas.h"
#include "figure_reporter.h"
#include "fleet_endpoint.h"
#include "fleet_page.h"
#include "history_store.h"
#include "metrics_format.h"
#include "printer_sim_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPrinters = 100;
constexpr int kPagePrinters = 1000;
constexpr int kRepetitions = 9;
// Has to divide a day evenly (86400 / 900 = 96 readings), because writeYear looks for a reading
// that falls exactly on midnight to close a day's batch.
constexpr qint64 kStep = 900; // 15 minutes
constexpr qint64 kYear = 365 * 86400;
constexpr int kWindowDays = 30;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A child to its end, output to /dev/null; its time, or -1 when it failed.
double timedRun(const QString &program, const QStringList &arguments, const QString &devices,
                const QString &input = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ODOMIRA_DEVICES"), devices);
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    // Without an input file the child's standard input stays a pipe from this process; the sqlite3
    // shell gets its statements through a file here.
    if (!input.isEmpty())
        process.setStandardInputFile(input);
    const auto start = Clock::now();
    process.start(program, arguments);
    // Waits at most ten minutes. A program that could not be started, a crash and a non-zero exit
    // code all end in -1, so a broken run cannot pass for a fast one.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "bench_history: %s %s failed: %s\n", qPrintable(program),
                     qPrintable(arguments.join(' ')), process.readAllStandardError().constData());
        return -1;
    }
    // The time spans process creation to exit, so start-up counts on both sides of a comparison.
    return msSince(start);
}

bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

// (q): alternating read --all and read --all --record of 100 paced printers.
bool measureRecording(int repetitions, std::map<std::string, std::vector<double>> &ms)
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<PrinterSimProcess>> sims;
    QString devices;
    for (int i = 0; i < kPrinters; ++i) {
        sims.push_back(std::make_unique<PrinterSimProcess>(QStringList{"--baud", "9600"}));
        if (!sims.back()->isListening())
            return false;
        devices += QStringLiteral("[Till%1]\nlink = %2\ntimeout_ms = 500\nrated_cuts = 1500000\n")
                       .arg(i + 1)
                       .arg(sims.back()->link());
    }
    const QString file = dir.filePath(QStringLiteral("devices.ini"));
    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    if (!writeText(file, devices))
        return false;
    // Both variants get the same --history argument, so that --record is the only difference
    // between them.
    const QStringList read{"read", "--all", "--format", "json", "--history", history};
    timedRun(ODOMIRA_CLI_PATH, read + QStringList{"--record"}, file); // warm, and a file
    for (int i = 0; i < repetitions; ++i) {
        const double plain = timedRun(ODOMIRA_CLI_PATH, read, file);
        const double recorded = timedRun(ODOMIRA_CLI_PATH, read + QStringList{"--record"}, file);
        // One failed run ends the measurement, which keeps the two sample lists equally long and
        // taken in pairs.
        if (plain < 0 || recorded < 0)
            return false;
        ms["q_read"].push_back(plain);
        ms["q_read_record"].push_back(recorded);
    }
    return true;
}

// A year of 100 receipt printers read every 15 minutes, recorded as serve
// records them: through the history itself, each reading of every printer
// in turn, a day to a transaction. In a shop open 08:00 to 20:00 the night
// finds the same at every reading (one run); a printer busy day and night
// moves its counters at every one.
enum class Load { ShopHours, DayAndNight };

// The rows are those stored in the readings table, which can be fewer than the readings taken,
// since a run of equal readings is kept together. The bytes are the size of the main database
// file.
struct YearOfHistory
{
    qint64 rows = 0;
    qint64 bytes = 0;
};

// A printer some years old: life-time counters, and resettable ones since a
// reset long ago; how busy it is.
struct SimulatedPrinter
{
    // The five counters stand in the order that sinceReset, simulatedReading and writeYear also
    // use: characters, lines, pulses, cuts, hours. A change of order has to be made in all of
    // them. The factor busy scales how many receipts a step prints.
    double chars, lines, pulses, cuts, hours;
    double sinceReset[5];
    double busy;
};

// Positions within a block of counters, in the order selectionFor lists its columns: roll
// characters are second (1), roll head energizings fifth (4), hours of operation last (8).
constexpr std::size_t kRollChars = 1, kRollLines = 2, kHeadPulses = 4, kCuts = 6, kHours = 8;

// Moves the printer on by one step and returns what a reading then finds. The state carries over
// from call to call, so a printer's calls have to come in order of time.
HistoryEntry simulatedReading(int p, SimulatedPrinter &printer, qint64 at, bool moving,
                              QRandomGenerator &random)
{
    // A printer at rest keeps its counters and draws no random number, so its reading differs from
    // the previous one in time alone. That is what lets a night form one run.
    if (moving) {
        // Gives 10 to 29 receipts, scaled by busy. With busy at 1.0 and a draw of 10, the step
        // adds 20 receipts: 8,000 characters, 300 lines, 60,000 pulses and 20 cuts.
        const double receipts = printer.busy * (10 + random.bounded(20));
        printer.chars += receipts * 400;
        printer.lines += receipts * 15;
        printer.pulses += receipts * 3000;
        printer.cuts += receipts;
        // A quarter of an hour, the length of kStep; the two have to change together. After
        // rounding down, the hours counter moves at every fourth busy reading.
        printer.hours += 0.25;
    }
    HistoryEntry entry;
    entry.takenAt = entry.lastAt = at;
    entry.printer = QStringLiteral("Till%1").arg(p + 1);
    entry.maker = QStringLiteral("Odomira");
    entry.model = QStringLiteral("TM-T88");
    entry.serial = QStringLiteral("SN%1").arg(p + 100000);
    entry.ok = true;
    // Pairs with lifeTime by index, so both arrays need the same order.
    const std::size_t rows[] = {kRollChars, kRollLines, kHeadPulses, kCuts, kHours};
    const double lifeTime[] = {std::floor(printer.chars), std::floor(printer.lines),
                               std::floor(printer.pulses), std::floor(printer.cuts),
                               std::floor(printer.hours)};
    for (int i = 0; i < 5; ++i) {
        entry.counters[kHistoryLifeTimeStart + rows[i]] = lifeTime[i];
        // The resettable counter is the life-time one less its value at the reset: 200,000 cuts
        // with a reset at 180,000 read as 20,000. Counters not named in rows keep the entry's
        // defaults.
        entry.counters[rows[i]] = lifeTime[i] - printer.sinceReset[i];
    }
    return entry;
}

std::optional<YearOfHistory> writeYear(const QString &file, qint64 end, Load load)
{
    QString error;
    const auto store = HistoryStore::open(file, HistoryStore::Access::Write, &error);
    if (!store) {
        std::fprintf(stderr, "bench_history: %s\n", qPrintable(error));
        return std::nullopt;
    }
    // The fixed seed gives both loads the same 100 starting printers. Later draws differ, because
    // printers at rest take none.
    QRandomGenerator random(21);
    std::vector<SimulatedPrinter> printers;
    for (int p = 0; p < kPrinters; ++p) {
        SimulatedPrinter printer{4e8 + random.bounded(1e8),      3e6 + random.bounded(1e6),
                                 2e8 + random.bounded(5e7),      2e5 + random.bounded(5e4),
                                 20000 + random.bounded(5000.0), {},
                                 0.5 + random.bounded(1.0)};
        const double lifeTime[] = {printer.chars, printer.lines, printer.pulses, printer.cuts,
                                   printer.hours};
        // Places the reset at nine tenths of the starting life-time value, rounded down so that
        // the differences taken later are whole numbers.
        for (int i = 0; i < 5; ++i)
            printer.sinceReset[i] = std::floor(lifeTime[i] * 0.9);
        printers.push_back(printer);
    }
    // Goes back 365 days and then down to midnight UTC, so the first batch is a full day. With an
    // end at 10:00 the history covers 365 days and 10 hours.
    const qint64 start = (end - kYear) / 86400 * 86400;
    QList<HistoryEntry> day;
    for (qint64 at = start; at < end; at += kStep) {
        // Hours are counted in UTC, so the simulated shop opens and closes regardless of the
        // machine's time zone.
        const int hour = int((at % 86400) / 3600);
        const bool moving = load == Load::DayAndNight || (hour >= 8 && hour < 20);
        for (int p = 0; p < kPrinters; ++p)
            day.append(simulatedReading(p, printers[std::size_t(p)], at, moving, random));
        // Closes the batch after the 23:45 reading, since 85,500 + 900 = 86,400, with 96 x 100 =
        // 9,600 entries in it. The first condition also writes the last, usually partial day,
        // which would otherwise be lost when the loop ends.
        if (at + kStep >= end || (at + kStep) % 86400 == 0) {
            if (!store->record(day, 0, &error)) {
                std::fprintf(stderr, "bench_history: %s\n", qPrintable(error));
                return std::nullopt;
            }
            day.clear();
        }
    }
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    sqlite3_stmt *count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM readings", -1, &count, nullptr);
    const qint64 rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
    // The statement has to be finished first: while it is open it can hold a read that stops the
    // checkpoint, and sqlite3_close refuses to close with it pending.
    sqlite3_finalize(count);
    // In write-ahead mode recent pages sit in a separate log file. The checkpoint moves them into
    // the main file, whose size is the only one taken below.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return YearOfHistory{rows, QFileInfo(file).size()};
}

// What forecast asks the file for one printer, as the sqlite3 shell reads it:
// the printer's serial and sources, the rows before the window back to the
// first of their stretch (each of its counters a value), and the window;
// each row with its resettable counters where it keeps them.
QString selectionFor(int printer, qint64 since)
{
    const QString columns = QStringLiteral(
        "r.taken_at, r.run_seconds, r.ok, r.stored_values, x.taken_at, "
        "r.life_time_slip_printed_characters, r.life_time_roll_printed_characters, "
        "r.life_time_roll_feed_lines, r.life_time_slip_feed_lines, "
        "r.life_time_roll_head_energizings, r.life_time_head_carriage_returns, "
        "r.life_time_autocutter_operations, r.life_time_micr_reads, "
        "r.life_time_hours_of_operation, x.resettable_slip_printed_characters, "
        "x.resettable_roll_printed_characters, x.resettable_roll_feed_lines, "
        "x.resettable_slip_feed_lines, x.resettable_roll_head_energizings, "
        "x.resettable_head_carriage_returns, x.resettable_autocutter_operations, "
        "x.resettable_micr_reads, x.resettable_hours_of_operation FROM readings r LEFT JOIN "
        "resettable_readings x ON x.source = r.source AND x.taken_at = r.taken_at");
    const QString name = QStringLiteral("Till%1").arg(printer);
    // Printers count from 1 here but from 0 in simulatedReading, hence the minus one: Till1 is
    // SN100000 in both.
    const QString serial = QStringLiteral("SN%1").arg(printer - 1 + 100000);
    const QString source =
        QStringLiteral("(SELECT id FROM sources WHERE serial = '%1')").arg(serial);
    // The multi-argument call fills %1 to %4 in one pass; each later call then fills the lowest
    // marker left, so the window's start (%5) has to come before the stored-values mask (%6). In
    // the third statement, max(taken_at) finds the last row before the window that stores all
    // values, and the rows from there up to the window are read. Without such a row the comparison
    // is with NULL and selects nothing.
    return QStringLiteral(
               "SELECT s.serial FROM sources s WHERE s.printer = '%1' ORDER BY (SELECT "
               "max(taken_at) FROM readings WHERE source = s.id) DESC LIMIT 1;\n"
               "SELECT id, printer, maker, model, serial FROM sources WHERE serial = '%2';\n"
               "SELECT %3 WHERE r.source = %4 AND r.taken_at < %5 AND r.taken_at >= "
               "(SELECT max(taken_at) FROM readings WHERE source = %4 AND taken_at < %5 AND "
               "stored_values = %6) ORDER BY r.taken_at DESC;\n"
               "SELECT %3 WHERE r.source = %4 AND r.taken_at >= %5 ORDER BY r.taken_at;\n")
        .arg(name, serial, columns, source)
        .arg(since)
        .arg(kAllStoredValues);
}

// The size of a year of each load, and (r) over the busier one.
bool measureForecast(int repetitions, std::map<std::string, std::vector<double>> &ms,
                     YearOfHistory *shopHours, YearOfHistory *dayAndNight)
{
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("year.sqlite"));
    // Taken once, so that both histories end at the same moment and the selection's window is
    // counted back from that end.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The shop-hours history serves only for its size; the timed runs below use the other one.
    const auto shop = writeYear(dir.filePath(QStringLiteral("shop.sqlite")), now, Load::ShopHours);
    const auto busy = writeYear(history, now, Load::DayAndNight);
    if (!shop || !busy)
        return false;
    *shopHours = *shop;
    *dayAndNight = *busy;
    QString devices;
    QString selection;
    for (int p = 1; p <= kPrinters; ++p) {
        devices += QStringLiteral("[Till%1]\nlink = socket://127.0.0.1:9\nrated_cuts = 1500000\n"
                                  "rated_head_pulses = 1e9\nrated_paper_km = 150\n")
                       .arg(p);
        // The window starts 30 x 86,400 = 2,592,000 seconds before now. The statements for all
        // printers go into one script, so the shell starts once per sample, as forecast does.
        selection += selectionFor(p, now - kWindowDays * 86400);
    }
    const QString devicesFile = dir.filePath(QStringLiteral("devices.ini"));
    const QString selectionFile = dir.filePath(QStringLiteral("selection.sql"));
    if (!writeText(devicesFile, devices) || !writeText(selectionFile, selection))
        return false;
    // No window is passed, so the comparison is like for like only while kWindowDays equals the
    // window forecast takes by itself.
    const QStringList forecast{"forecast", "--history", history, "--format", "json"};
    timedRun(ODOMIRA_CLI_PATH, forecast, devicesFile); // warm file cache
    for (int i = 0; i < repetitions; ++i) {
        const double ours = timedRun(ODOMIRA_CLI_PATH, forecast, devicesFile);
        const double shell =
            timedRun(QStringLiteral("sqlite3"), {history}, devicesFile, selectionFile);
        if (ours < 0 || shell < 0)
            return false;
        ms["r_forecast"].push_back(ours);
        ms["r_sqlite3_shell"].push_back(shell);
    }
    return true;
}

// (s): 1,000 printers' latest readings, as a shop's fleet would have them.
QList<PrinterReading> fleetReadings()
{
    QList<PrinterReading> readings;
    QRandomGenerator random(7);
    for (int p = 0; p < kPagePrinters; ++p) {
        PrinterReading r;
        // Ten tills to a shop: p = 347 becomes Shop34-Till7.
        r.name = QStringLiteral("Shop%1-Till%2").arg(p / 10).arg(p % 10);
        r.identity = {QStringLiteral("Odomira"), QStringLiteral("TM-T88"), QStringLiteral("1.0"),
                      QStringLiteral("SN%1").arg(p)};
        r.condition = PrinterCondition{};
        r.seconds = 0.12;
        for (std::size_t row = 0; row < kCounterCount; ++row) {
            r.resettable[row].value = QString::number(random.bounded(100000));
            // Life-time values start at 1,000,000 and resettable ones stay below 100,000, so a
            // resettable counter never exceeds its life-time one.
            r.lifeTime[row].value = QString::number(1000000 + random.bounded(100000000));
        }
        r.ratedLife = RatedLife{1.5e6, 2e9, 150, 4.23};
        readings.append(r);
    }
    return readings;
}

void measurePage(int repetitions, std::map<std::string, std::vector<double>> &ms)
{
    const QList<PrinterReading> readings = fleetReadings();
    const QList<QPair<QString, QString>> labels{{"shop", "north"}, {"till", "3"}};
    const QDateTime at = QDateTime::currentDateTimeUtc();
    // Adds up the output sizes and is tested at the end, so the formatting has a visible use and
    // cannot be optimised away.
    qsizetype sink = 0;
    // Formatting runs in this process without starting children, so three times the samples cost
    // little: 9 repetitions give 27.
    for (int i = 0; i < repetitions * 3; ++i) {
        auto start = Clock::now();
        // Built afresh inside the timed part, so that each sample pays for making the rows,
        // ordering them and writing the HTML, and no sample starts from rows already in order.
        QList<FleetRow> rows;
        rows.reserve(readings.size());
        for (const PrinterReading &reading : readings) {
            // The date depends on the length of the name: Shop5-Till3 has 11 characters and gets
            // 12 January 2027, Shop42-Till3 has 12 and gets the 13th.
            rows.append(fleetRow(reading, labels,
                                 {{"cutter", QDate(2027, 1, 1).addDays(reading.name.size())}},
                                 {{"head", "not enough history"}}));
        }
        fleetOrder(rows);
        sink += fleetPageHtml(rows, at).size();
        ms["s_fleet_page"].push_back(msSince(start));
        start = Clock::now();
        sink += formatMetrics(readings).size();
        ms["s_metrics_text"].push_back(msSince(start));
    }
    if (sink == 0)
        std::printf("(nothing formatted)\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number reads as 0 and is raised to 1, so there is at least one
    // sample for each median.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRepetitions;
    std::map<std::string, std::vector<double>> ms;
    YearOfHistory shopHours, dayAndNight;
    measurePage(repetitions, ms);
    // The sizes are filled in only when both histories were written, and a failure here skips the
    // recording measurement and ends the program before any figure is printed.
    if (!measureForecast(repetitions, ms, &shopHours, &dayAndNight) ||
        !measureRecording(repetitions, ms))
        return 1;
    FigureReporter figures;
    for (const auto &[name, values] : ms) {
        figures.record(name, median(values));
        std::printf("%-20s %9.1f ms  (%zu samples)\n", name.c_str(), median(values), values.size());
    }
    const int missed = figures.printFigures({
        {"(q) read --record of 100 / read", "q_read_record", "q_read", 1.05, {}},
        {"(r) forecast 100 x 1 year / sqlite3 shell", "r_forecast", "r_sqlite3_shell", 1.5, {}},
        {"(s) /printers of 1000 / metrics text", "s_fleet_page", "s_metrics_text", 1.5, {}},
    });
    std::printf("\nhistory size per printer-year (goal: 100 printers in 200 MB):\n");
    bool sizeMet = true;
    const std::pair<const char *, YearOfHistory> loads[] = {
        {"shop open 08-20, nights one run", shopHours},
        {"counters moving day and night", dayAndNight}};
    for (const auto &[load, year] : loads) {
        // Megabytes are decimal: a file of 150,000,000 bytes is 1.5 MB per printer-year and 150 MB
        // for the 100 printers.
        const double perPrinterYear = double(year.bytes) / kPrinters / 1e6;
        std::printf("  %-32s %.2f MB (%lld rows, %.1f bytes a row); 100 printers: %.0f MB\n", load,
                    perPrinterYear, static_cast<long long>(year.rows),
                    double(year.bytes) / double(year.rows), perPrinterYear * kPrinters);
        // Each load has to meet the 200 MB goal; once one misses it, the result stays false.
        sizeMet = sizeMet && perPrinterYear * kPrinters <= 200;
    }
    std::fflush(stdout);
    // Exit code 1 stands for a missed goal as well as for a measurement that failed earlier; the
    // printed figures tell them apart.
    return missed == 0 && sizeMet ? 0 : 1;
}
