/*
 * Drives a VirtualPrinter through its byte interface: receive() takes command bytes, takeOutput()
 * gives back what the host would read, and counters, receipt lines and cuts are then compared with
 * the expected ones. Most checks are tables, where a slot ending in _data adds rows and the slot
 * of the same name runs once for each row. Where timing matters, the printer is built on a clock
 * that a test moves by hand, and a move takes effect at the next receive(), advance() or
 * takeOutput(), since the plain getters run nothing. Tests of the stored state call claimState()
 * before they send anything, because that call loads the file and takes its lock.
 */
#include "code_page_437.h"
#include "parse_boolean.h"
#include "virtual_printer.h"
#include "virtual_printer_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <sys/stat.h>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The type makes products such as 21 * kHourMs / 2 run in 64 bits: 75600000 / 2 = 37800000 ms, ten
// and a half hours.
constexpr qint64 kHourMs = 3600 * 1000;

// Seeded values of a new printer, as the model documents them.
constexpr uint32_t kSeedRollCharacters = 172330;
// Counter 169. A life-time counter has the number of its resettable twin plus 128, here 41 + 128.
constexpr uint32_t kSeedLifeTimeRollCharacters = 8612004;
// Counter 20, the resettable one.
constexpr uint32_t kSeedRollFeeds = 8342;
// Counter 148, which is 20 + 128. A reset of counter 20 leaves it as it is.
constexpr uint32_t kSeedLifeTimeRollFeeds = 412877;
// Counter 50. Its reply, 5f 34 30 32 00, is five bytes long, and the pacing rows count on that
// length.
constexpr uint32_t kSeedCuts = 402;
// Counter 70. Its life-time twin, 198, starts at 5870, a value the rows below write out.
constexpr uint32_t kSeedHours = 312;

// The printer's time, moved by the test only.
class FakeClock
{
public:
    // Kept in microseconds because the printer counts in them. Assignments such as 49ms or 90min
    // convert without loss.
    microseconds now{0};
    // The function returned holds a pointer to this object, so the clock must outlive the printer
    // and must not be moved. The tests declare the clock before the printer, and so the printer is
    // destroyed first.
    VirtualPrinter::Clock clock()
    {
        return [this] { return qint64(now.count()); };
    }
};

// Asks for one counter: 1d 67 32 00, then the number with its low byte first. Code 41 gives 29 00,
// and 41 + 256 = 297 gives 29 01, so a parser that dropped the high byte would take the second for
// the first.
QByteArray counterRequest(int code)
{
    return QByteArray::fromHex("1d673200") + char(code & 0xff) + char(code >> 8);
}

// Differs from counterRequest() in the function byte alone, 30 in place of 32. A reset has no
// reply, so tests see its effect by reading the counter, and must then allow for the 50 ms in
// which the printer is busy after it.
QByteArray resetRequest(int code)
{
    return QByteArray::fromHex("1d673000") + char(code & 0xff) + char(code >> 8);
}

// The frame of a counter reply: 5f, the value in decimal digits without padding, and a NUL. For
// 402 that is 5f 34 30 32 00. The '\0' is added as a single char; as a string literal it would add
// nothing.
QByteArray reply(uint32_t value)
{
    return '\x5f' + QByteArray::number(value) + '\0';
}

// Answered in sequence with one byte, 00 on a healthy printer. Sent after another request it marks
// the end of that request's answer, so a test can tell no answer from one that is still held back.
const QByteArray kPaperStatusRequest = QByteArray::fromHex("1d7201");

// GS ( L function 112: monochrome raster graphics (tone 48, colour 49) of
// width x height dots, each dot xScale by yScale, into the print buffer.
QByteArray storeGraphics(int width, int height, int xScale, int yScale, const QByteArray &rows,
                         char tone = '0')
{
    // Ten bytes come before the dots: function 30 70, tone, the two scales, the colour, then width
    // and height with their low bytes first. Each row of dots is padded to whole bytes, so 16 x 3
    // dots need 2 x 3 = 6 bytes.
    const QByteArray parameters = QByteArray::fromHex("3070") + tone + char(xScale) + char(yScale) +
                                  '1' + char(width & 0xff) + char(width >> 8) +
                                  char(height & 0xff) + char(height >> 8) + rows;
    // The length is taken from the bytes really sent, not from width and height. A row with 5
    // bytes in place of 6 therefore announces 15, and the parser stays in step while the image
    // itself is found too short.
    return QByteArray::fromHex("1d284c") + char(parameters.size() & 0xff) +
           char(parameters.size() >> 8) + parameters;
}
// Two parameter bytes, 30 and 32, where 32 is function 50 in hex. It prints what storeGraphics()
// left in the print buffer and uses it up: a second print finds nothing.
const QByteArray kPrintGraphics = QByteArray::fromHex("1d284c02003032");

// Counters start at 0, so a test can compare exact counts, and a resettable counter and its
// life-time twin then show the same number until a reset.
VirtualPrinterConfig unseeded()
{
    VirtualPrinterConfig config;
    config.seedCounters = false;
    return config;
}

// Everything but the fault keeps its default, and that includes the seeded counters, so replies
// carry values such as kSeedCuts.
VirtualPrinterConfig withFault(VirtualFault fault)
{
    VirtualPrinterConfig config;
    config.fault = fault;
    return config;
}

// Goes through the same query parser the tests check further down. A bad query is a mistake in the
// test, and qFatal ends the program there: QVERIFY returns without a value and so cannot be used
// in a function that returns one.
VirtualPrinterConfig configFrom(const QString &query)
{
    QString error;
    const auto config = VirtualPrinterConfig::fromQuery(QUrlQuery(query), &error);
    if (!config)
        qFatal("bad test configuration %s: %s", qPrintable(query), qPrintable(error));
    return *config;
}

// Gives text lines alone. Raster images, bar codes, QR codes and cuts add nothing here, while a
// blank line gives an empty string, and so does a line that holds only a bit image band.
QStringList lineTexts(const VirtualPrinter &printer)
{
    QStringList texts;
    for (const ReceiptLine &line : printer.receiptLines())
        texts << line.text;
    return texts;
}

// A counter the model lacks gives a number that no test expects. A 0 in its place would pass for a
// counter that was reset or never used.
uint32_t valueOf(const VirtualPrinter &printer, int code)
{
    return printer.counter(code).value_or(0xdeadbeef);
}

} // namespace

// Qt Test finds the slots by name and runs them in the order of declaration. A test and its _data
// slot must keep the same name, or the QFETCH calls in the test find no rows to read.
class TestVirtualPrinter : public QObject
{
    Q_OBJECT

private slots:
    void counterRequests_data();
    void counterRequests();
    void printing_data();
    void printing();
    void lineAttributes_data();
    void lineAttributes();
    void codeTables_data();
    void codeTables();
    void codePage437AgreesWithTheEncoder();
    void receiptText_data();
    void receiptText();
    void clientLibraryReceipt();
    void graphicsPrintDotForDot();
    void receiptSplitAtCuts();
    void longReceiptInParts_data();
    void longReceiptInParts();

    void resets_data();
    void resets();
    void resetWaitsForLineStart();
    void busyAfterReset();
    void hoursOfOperation_data();
    void hoursOfOperation();
    void countersWrapAtMaximum();
    void realTimeStatus_data();
    void realTimeStatus();
    void automaticStatusBack();
    void automaticStatusBackChanges_data();
    void automaticStatusBackChanges();
    void statusInSequence_data();
    void statusInSequence();

    void faultReplies_data();
    void faultReplies();
    void faultsLeaveStatusAlone_data();
    void faultsLeaveStatusAlone();
    void garbageIsNeverAReply();
    void oversizedReply();
    void lateReply();
    void lateOnlyOnce();
    void offLineFaults_data();
    void offLineFaults();
    void droppedConnection();
    void idleHostClosed();
    void pacing_data();
    void pacing();
    void pacedInput();
    void pacedInputIsBounded();
    void unreadOutputHoldsInput();

    void stateRoundTrip();
    void stateWrittenAtCut();
    void stateKeepsPartHours();
    void storedHoursAreNotTakenBack();
    void refusedStateFile_data();
    void refusedStateFile();
    void missingStateFile_data();
    void missingStateFile();
    void gettersHaveNoSideEffects();
    void stateFileHeldByOneHost();
    void failedSaveIsCounted();
    void leftoverSavesRemoved_data();
    void leftoverSavesRemoved();

    void printerId_data();
    void printerId();
    void identityKeptInTheStateFile();

    void fromQuery_data();
    void fromQuery();
    void fromQueryRejects_data();
    void fromQueryRejects();
    void idleCloseOption_data();
    void idleCloseOption();
    void booleanSpellings_data();
    void booleanSpellings();
};

// An empty expected array means that the printer must stay silent. It must also have taken the
// whole request, which the rows with two requests show best.
void TestVirtualPrinter::counterRequests_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    // The bytes between 5f and 00 are the digits 172330, written out here so that reply() itself
    // is checked against a literal at least once.
    QTest::newRow("resettable roll characters")
        << "" << counterRequest(41) << QByteArray::fromHex("5f31373233333000");
    // 178 is 50 + 128, and the reply holds the digits 21877.
    QTest::newRow("life-time cuts")
        << "" << counterRequest(178) << QByteArray::fromHex("5f323138373700");
    QTest::newRow("life-time hours")
        << "" << counterRequest(198) << QByteArray::fromHex("5f3538373000");
    QTest::newRow("slip characters stay as stored") << "" << counterRequest(11) << reply(36410);
    QTest::newRow("no such counter") << "" << counterRequest(99) << QByteArray();
    // The low byte of 297 is 41. A printer that looked at it alone would answer with the roll
    // characters.
    QTest::newRow("high byte is part of the number")
        << "" << counterRequest(41 + 256) << QByteArray();
    QTest::newRow("m other than 00") << "" << QByteArray::fromHex("1d6732012900") << QByteArray();
    QTest::newRow("unknown g function")
        << "" << QByteArray::fromHex("1d6731002900") << QByteArray();
    // The list in the query names resettable counters, and the model then has those and their
    // twins. 60 is not in it, so neither 60 nor 188 = 60 + 128 answers, while 148 = 20 + 128 in
    // the third of these rows does.
    QTest::newRow("model lacks MICR") << "counters=20,21" << counterRequest(60) << QByteArray();
    QTest::newRow("model lacks life-time MICR")
        << "counters=20,21" << counterRequest(188) << QByteArray();
    QTest::newRow("model has twin of listed")
        << "counters=20,21" << counterRequest(148) << QByteArray::fromHex("5f34313238373700");
    // Both requests come in one receive() call, and the replies must follow in the order of the
    // requests with nothing between them.
    QTest::newRow("two requests, two replies")
        << "" << counterRequest(50) + counterRequest(70) << reply(kSeedCuts) + reply(kSeedHours);
}

void TestVirtualPrinter::counterRequests()
{
    QFETCH(QString, model);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);

    FakeClock time;
    VirtualPrinter whole(configFrom(model), time.clock());
    // One call with the whole request, against a second printer that gets it a byte at a time.
    // Equal answers show that the parser keeps its place in a command between calls, as it must
    // when a network splits the bytes anywhere.
    whole.receive(request);
    QCOMPARE(whole.takeOutput().toHex(' '), expected.toHex(' '));
    // -1 means that nothing is due, neither now nor later.
    QCOMPARE(whole.usUntilNextOutput(), -1);

    VirtualPrinter bytewise(configFrom(model), time.clock());
    for (const char byte : request)
        bytewise.receive(QByteArrayView(&byte, 1));
    QCOMPARE(bytewise.takeOutput().toHex(' '), expected.toHex(' '));
}

// The five numbers of a row are, in order, counters 41, 20, 40, 21 and 50. A text line costs 24
// head strobes for each step of its height, a line feed counts as one feed, and a carriage return
// is counted for a line that has something to print.
void TestVirtualPrinter::printing_data()
{
    QTest::addColumn<bool>("cutter");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("characters");
    QTest::addColumn<int>("feeds");
    QTest::addColumn<int>("carriageReturns");
    QTest::addColumn<int>("energizings");
    QTest::addColumn<int>("cuts");

    const QStringList none;
    // Two characters, one feed, one carriage return and the 24 dot rows of one line at normal
    // height.
    QTest::newRow("line feed prints the line")
        << true << QByteArray("AB\x0a") << QStringList{"AB"} << 2 << 1 << 1 << 24 << 0;
    // Nothing is printed, so the head neither strobes nor returns; the paper alone moves. The
    // receipt still holds the line as an empty string.
    QTest::newRow("blank line only feeds")
        << true << QByteArray("\x0a") << QStringList{""} << 0 << 1 << 0 << 0 << 0;
    QTest::newRow("double-high line takes twice the dots")
        << true << QByteArray::fromHex("1b2110410a") << QStringList{"A"} << 1 << 1 << 1 << 48 << 0;
    // 1b 64 03 prints the pending A and feeds three lines. The first feed belongs to the line of
    // the A, which leaves two blank ones.
    QTest::newRow("ESC d prints and feeds n") << true << QByteArray::fromHex("411b6403")
                                              << QStringList{"A", "", ""} << 1 << 3 << 1 << 24 << 0;
    QTest::newRow("ESC d on an empty buffer feeds blank lines")
        << true << QByteArray::fromHex("1b6402") << QStringList{"", ""} << 0 << 2 << 0 << 0 << 0;
    // The line is printed and counted as such, with its carriage return and strobes, though no
    // feed goes with it.
    QTest::newRow("ESC d 0 prints without feeding")
        << true << QByteArray::fromHex("411b6400") << QStringList{"A"} << 1 << 0 << 1 << 24 << 0;
    QTest::newRow("text without line end is not printed yet")
        << true << QByteArray("ABC") << none << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("feed and cut") << true << QByteArray::fromHex("1d564100") << none << 0 << 0 << 0
                                  << 0 << 1;
    QTest::newRow("feed and partial cut")
        << true << QByteArray::fromHex("1d564205") << none << 0 << 0 << 0 << 0 << 1;
    QTest::newRow("cut at position")
        << true << QByteArray::fromHex("1d5600") << none << 0 << 0 << 0 << 0 << 1;
    QTest::newRow("partial cut at position")
        << true << QByteArray::fromHex("1d5601") << none << 0 << 0 << 0 << 0 << 1;
    QTest::newRow("ASCII cut codes")
        << true << QByteArray::fromHex("1d56301d5631") << none << 0 << 0 << 0 << 0 << 2;
    // The cut stands between A and B. It is dropped and the line goes on, so AB comes out as one
    // line and the cut counter stays at 0.
    QTest::newRow("cut in mid-line is ignored") << true << QByteArray::fromHex("411d5600420a")
                                                << QStringList{"AB"} << 2 << 1 << 1 << 24 << 0;
    QTest::newRow("no cutter only feeds")
        << false << QByteArray::fromHex("1d564100") << none << 0 << 0 << 0 << 0 << 0;
    // AB never reached the paper, so it is not counted either: one character, the C.
    QTest::newRow("ESC @ drops the pending line") << true << QByteArray::fromHex("41421b40430a")
                                                  << QStringList{"C"} << 1 << 1 << 1 << 24 << 0;
    // ESC t takes one parameter byte, 10 here. The parser must take it along with the command, so
    // that A is the first character of the line.
    QTest::newRow("unknown ESC command is skipped whole")
        << true << QByteArray::fromHex("1b7410410a") << QStringList{"A"} << 1 << 1 << 1 << 24 << 0;
    // The 7e goes with the ESC. Left in the stream it would print as a tilde before the A.
    QTest::newRow("unknown ESC letter is skipped")
        << true << QByteArray::fromHex("1b7e410a") << QStringList{"A"} << 1 << 1 << 1 << 24 << 0;
    // Mode 00 has one byte a column, and 03 00 announces three columns. So 41 42 43 are dots, and
    // text starts again at 5a, the Z.
    QTest::newRow("bit image data is not text")
        << true << QByteArray::fromHex("1b2a0003004142435a0a") << QStringList{"Z"} << 1 << 1 << 1
        << 24 << 0;
    // One byte wide and two rows high, so 41 42 are the image and 59 is text. The image adds its 2
    // rows to the 24 of the text line, 26 in all.
    QTest::newRow("raster image data is not text; its two rows strobe the head")
        << true << QByteArray::fromHex("1d76300001000200414259 0a") << QStringList{"Y"} << 1 << 1
        << 1 << 26 << 0;
    // Mode 02 doubles the height: 3 rows strobe 6 times. The last 00 is a control byte after the
    // image and does nothing.
    QTest::newRow("raster image at double height strobes twice its rows")
        << true << QByteArray::fromHex("1d7630020100030041424300") << none << 0 << 0 << 0 << 6 << 0;
    // The command is refused because A is pending, yet its one data byte, ff, must still be
    // consumed, or it would print as a character next to the A.
    QTest::newRow("raster image mid-line is ignored")
        << true << QByteArray::fromHex("41 1d763000010001 00ff 0a") << QStringList{"A"} << 1 << 1
        << 1 << 24 << 0;
    // The length 02 00 covers 41 42, so the printer can skip a function it does not carry out and
    // go on at the Z.
    QTest::newRow("GS ( data is not text") << true << QByteArray::fromHex("1d284c020041425a0a")
                                           << QStringList{"Z"} << 1 << 1 << 1 << 24 << 0;
    // System 04 is the form that ends with a NUL. The bars take 162 dot rows, the height in force
    // when none was set, and the text line after them another 24.
    QTest::newRow("bar code data up to NUL is not text; its bars strobe the head")
        << true << QByteArray::fromHex("1d6b0431323300410a") << QStringList{"A"} << 1 << 1 << 1
        << 162 + 24 << 0;
    // 1d 68 50 sets the height to 80 dots and 1d 48 02 puts the text below, which costs the 24
    // strobes of a line. Its digits are not counted as printed characters.
    QTest::newRow("bar code with length, height and text below")
        << true << QByteArray::fromHex("1d6850 1d4802 1d6b49 03 313233") << none << 0 << 0 << 0
        << 80 + 24 << 0;
    // From its number, 60 hex, the system has the form with a length byte. The length 02 is
    // honoured though nothing is printed, and text goes on at 5a.
    QTest::newRow("bar code of an unknown system is consumed unprinted")
        << true << QByteArray::fromHex("1d6b 60 02 4142 5a0a") << QStringList{"Z"} << 1 << 1 << 1
        << 24 << 0;
    // Three steps: module size 4, store, print. The store length 08 is three function bytes and
    // the five letters. The symbol is 21 modules high, and 21 x 4 = 84 dot rows.
    QTest::newRow("QR code stored and printed: 25 modules of 4 dots")
        << true
        << QByteArray::fromHex("1d286b0300314304 1d286b0800315030") + "HELLO" +
               QByteArray::fromHex("1d286b0300315130")
        << none << 0 << 0 << 0 << 84 << 0;
    // 30 bytes: version 2 (25 modules) at level L, 3 (29) at M and Q, 4 (33)
    // at H; 3 dots a module, the power-on size.
    const auto qrCode = [](const QByteArray &settings) {
        // The length 21 hex is 33: three function bytes and 30 of data. Lower-case letters keep
        // the symbol in byte mode, where 30 bytes need the versions named above; the alphanumeric
        // mode has capitals only and would pack them tighter.
        const QByteArray data(30, 'q');
        return settings + QByteArray::fromHex("1d286b2100315030") + data +
               QByteArray::fromHex("1d286b0300315130");
    };
    // Lacks its last byte, the level itself, which each row adds as an ASCII digit from 0 to 3.
    const QByteArray level = QByteArray::fromHex("1d286b03003145");
    // 25 modules x 3 dots = 75 strobes. In the next rows 29 modules give 87 and 33 give 99, so the
    // strobe counter shows which version was chosen.
    QTest::newRow("QR code at level L: 25 modules")
        << true << qrCode(level + '0') << none << 0 << 0 << 0 << 75 << 0;
    QTest::newRow("QR code at level M: 29 modules")
        << true << qrCode(level + '1') << none << 0 << 0 << 0 << 87 << 0;
    QTest::newRow("QR code at level Q: 29 modules")
        << true << qrCode(level + '2') << none << 0 << 0 << 0 << 87 << 0;
    QTest::newRow("QR code at level H: 33 modules")
        << true << qrCode(level + '3') << none << 0 << 0 << 0 << 99 << 0;
    QTest::newRow("QR code at the power-on level, L")
        << true << qrCode({}) << none << 0 << 0 << 0 << 75 << 0;
    // Level H is set first, and the digit 4 names no level. 33 x 3 = 99 shows that H is still in
    // force.
    QTest::newRow("QR level out of range keeps the last")
        << true << qrCode(level + '3' + level + '4') << none << 0 << 0 << 0 << 99 << 0;
    // The same level H, then 1b 40 before the data is stored: back to 25 x 3 = 75.
    QTest::newRow("ESC @ restores QR level L")
        << true << qrCode(level + '3' + QByteArray::fromHex("1b40")) << none << 0 << 0 << 0 << 75
        << 0;
    const QByteArray graphics = storeGraphics(16, 3, 1, 1, QByteArray::fromHex("ffff 8001 ffff"));
    QTest::newRow("GS ( L graphics stored and printed: their rows strobe the head")
        << true << graphics + kPrintGraphics << none << 0 << 0 << 0 << 3 << 0;
    QTest::newRow("GS ( L graphics at double size strobe twice their rows")
        << true
        << storeGraphics(16, 3, 2, 2, QByteArray::fromHex("ffff 8001 ffff")) + kPrintGraphics
        << none << 0 << 0 << 0 << 6 << 0;
    // Function 2 prints the image and empties the buffer, so the second print adds nothing: 3
    // strobes, not 6.
    QTest::newRow("GS ( L graphics print once, also by function 2")
        << true << graphics + QByteArray::fromHex("1d284c02003002") + kPrintGraphics << none << 0
        << 0 << 0 << 3 << 0;
    QTest::newRow("GS ( L print with nothing stored prints nothing")
        << true << kPrintGraphics << none << 0 << 0 << 0 << 0 << 0;
    // Both commands fall in a line that already holds an A. The line prints with its own 24
    // strobes and none of the image's 3.
    QTest::newRow("GS ( L graphics mid-line are not printed")
        << true << "A" + graphics + kPrintGraphics + "\x0a" << QStringList{"A"} << 1 << 1 << 1 << 24
        << 0;
    QTest::newRow("GS ( L multiple-tone graphics are not stored")
        << true << storeGraphics(16, 3, 1, 1, QByteArray(6, '\xff'), '4') + kPrintGraphics << none
        << 0 << 0 << 0 << 0 << 0;
    // 16 x 3 dots need 6 bytes and 5 come. The announced length agrees with the 5, so nothing
    // after the command is lost; the print that follows just has nothing to print.
    QTest::newRow("GS ( L graphics with less data than their size are not stored")
        << true << storeGraphics(16, 3, 1, 1, QByteArray(5, '\xff')) + kPrintGraphics << none << 0
        << 0 << 0 << 0 << 0;
    QTest::newRow("ESC @ clears stored graphics")
        << true << graphics + QByteArray::fromHex("1b40") + kPrintGraphics << none << 0 << 0 << 0
        << 0 << 0;
    // Two QR settings, then a store for symbol type 30, which is not the 31 of QR codes. Its data
    // 41 42 lies within the length 05 and must not print; the Z after it must.
    QTest::newRow("QR settings and other symbols are not text")
        << true
        << QByteArray::fromHex("1d286b04003141 3200 1d286b0300314531 1d286b0500305030 4142 5a0a")
        << QStringList{"Z"} << 1 << 1 << 1 << 24 << 0;
    // Mode 21 has three bytes a column, so two columns are six bytes. The band is part of the
    // line: no character is counted, but one carriage return and 24 strobes are.
    QTest::newRow("24-dot bit image band prints with its line")
        << true << QByteArray::fromHex("1b2a21 0200 ffffff 000000 0a") << QStringList{""} << 0 << 1
        << 1 << 24 << 0;
    // ESC J prints A and moves the paper by dots, which the feed counter does not count. B is then
    // ended by a line feed: two lines and two carriage returns, but one feed.
    QTest::newRow("ESC J prints the line and feeds no counted line")
        << true << QByteArray::fromHex("41 1b4a40 42 0a") << QStringList{"A", "B"} << 2 << 1 << 2
        << 48 << 0;
    // In the parameter of GS ! the low digit is the height less one and the high digit the width
    // less one. 12 hex is height 3 and width 2, and 3 x 24 = 72 strobes.
    QTest::newRow("GS ! height 3 strobes 72 dot lines")
        << true << QByteArray::fromHex("1d2112 41 0a") << QStringList{"A"} << 1 << 1 << 1 << 72
        << 0;
    QTest::newRow("GS ! height 8 strobes 192") << true << QByteArray::fromHex("1d2107 41 0a")
                                               << QStringList{"A"} << 1 << 1 << 1 << 192 << 0;
    // A and C have height 1 and B has height 4. The whole line needs 4 x 24 = 96 strobes.
    QTest::newRow("the tallest character sets the line")
        << true << QByteArray::fromHex("41 1d2103 42 1d2100 43 0a") << QStringList{"ABC"} << 3 << 1
        << 1 << 96 << 0;
    // At width 4 a line of 42 columns takes ten characters, with two columns left over. The
    // eleventh W wraps, and the wrap counts as a line of its own: two feeds, two carriage returns
    // and 48 strobes.
    QTest::newRow("width 4 wraps after ten characters")
        << true << QByteArray::fromHex("1d2130") + QByteArray(11, 'W') + '\x0a'
        << QStringList{QString(10, u'W'), "W"} << 11 << 2 << 2 << 48 << 0;
    // The ESC is dropped and the 0a still works as a line feed. Taken as the letter of a command
    // it would have swallowed the line end.
    QTest::newRow("ESC before a control byte starts nothing")
        << true << QByteArray::fromHex("1b0a") << QStringList{""} << 0 << 1 << 0 << 0 << 0;
    QTest::newRow("lone DLE is dropped")
        << true << QByteArray::fromHex("1041420a") << QStringList{"AB"} << 2 << 1 << 1 << 24 << 0;
    QTest::newRow("other control bytes do nothing") << true << QByteArray::fromHex("0d09410c0d0a")
                                                    << QStringList{"A"} << 1 << 1 << 1 << 24 << 0;
    QTest::newRow("code page 437")
        << true << QByteArray::fromHex("80e1b37f0a") << QStringList{QString::fromUtf8("Çß│⌂")} << 4
        << 1 << 1 << 24 << 0;
    // 42 characters fill a line and the 43rd starts the next, so a single line feed in the input
    // comes to two feeds on paper.
    QTest::newRow("full line wraps")
        << true << QByteArray(43, 'A') + '\x0a' << QStringList{QString(42, u'A'), "A"} << 43 << 2
        << 2 << 48 << 0;
    QTest::newRow("double-wide line wraps at half width")
        << true << QByteArray::fromHex("1b2120") + QByteArray(22, 'W') + '\x0a'
        << QStringList{QString(21, u'W'), "W"} << 22 << 2 << 2 << 48 << 0;
    QTest::newRow("report line") << true << QByteArray("Printed characters (Slip)    = 12\x0a")
                                 << QStringList{"Printed characters (Slip)    = 12"} << 33 << 1 << 1
                                 << 24 << 0;
}

void TestVirtualPrinter::printing()
{
    QFETCH(bool, cutter);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(int, characters);
    QFETCH(int, feeds);
    QFETCH(int, carriageReturns);
    QFETCH(int, energizings);
    QFETCH(int, cuts);

    VirtualPrinterConfig config = unseeded();
    config.cutter = cutter;
    FakeClock time;
    // Two printers with the same settings, one given all the bytes at once and one a byte at a
    // time. All the expectations below must hold for both.
    VirtualPrinter whole(config, time.clock());
    VirtualPrinter bytewise(config, time.clock());
    whole.receive(bytes);
    for (const char byte : bytes)
        bytewise.receive(QByteArrayView(&byte, 1));

    for (VirtualPrinter *printer : {&whole, &bytewise}) {
        QCOMPARE(lineTexts(*printer), lines);
        const std::pair<int, int> expectations[] = {
            {41, characters}, {20, feeds}, {40, carriageReturns}, {21, energizings}, {50, cuts}};
        for (const auto &[code, expected] : expectations) {
            QCOMPARE(valueOf(*printer, code), uint32_t(expected));
            // The printer is not seeded and no row resets a counter, so the life-time twin must
            // have moved by the same amount.
            QCOMPARE(valueOf(*printer, code + 128), uint32_t(expected));
        }
        QCOMPARE(printer->cuts(), cuts);
        QCOMPARE(valueOf(*printer, 11), 0u); // the slip station is never driven
        // Printing alone sends nothing to the host.
        QVERIFY(printer->takeOutput().isEmpty());
    }
}

// The column "line" is an index into the receipt, which lets two rows send the same bytes and look
// at different lines.
void TestVirtualPrinter::lineAttributes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("alignment");

    constexpr int left = int(ReceiptLine::Alignment::Left);
    constexpr int centre = int(ReceiptLine::Alignment::Centre);
    constexpr int right = int(ReceiptLine::Alignment::Right);
    QTest::newRow("plain") << QByteArray("T\x0a") << 0 << "T" << 1 << 1 << false << left;
    QTest::newRow("centred") << QByteArray::fromHex("1b6101540a") << 0 << "T" << 1 << 1 << false
                             << centre;
    QTest::newRow("right, ASCII digit")
        << QByteArray::fromHex("1b6132540a") << 0 << "T" << 1 << 1 << false << right;
    QTest::newRow("bad justification ignored")
        << QByteArray::fromHex("1b6101 1b6107 540a") << 0 << "T" << 1 << 1 << false << centre;
    // 1b 61 02 comes after the A, so the line AB keeps its left alignment. The row after this one
    // sends the same bytes and finds the C on the right.
    QTest::newRow("justification mid-line waits for the next line")
        << QByteArray::fromHex("411b6102420a430a") << 0 << "AB" << 1 << 1 << false << left;
    QTest::newRow("... and applies to it")
        << QByteArray::fromHex("411b6102420a430a") << 1 << "C" << 1 << 1 << false << right;
    QTest::newRow("double-high from line start")
        << QByteArray::fromHex("1b2110540a") << 0 << "T" << 2 << 1 << false << left;
    // 38 hex is 20 + 10 + 08: double width, double height and bold.
    QTest::newRow("all three modes")
        << QByteArray::fromHex("1b2138540a") << 0 << "T" << 2 << 2 << true << left;
    // T is plain, then 18 hex sets double height and bold for U. The line has one height for all
    // its text, and takes the tallest character's; one bold character makes it bold.
    QTest::newRow("mode set during the line")
        << QByteArray::fromHex("541b2118550a") << 0 << "TU" << 2 << 1 << true << left;
    // A line takes its attributes from the characters in it. With no character after the command,
    // the line stays plain.
    QTest::newRow("mode set after the last character does not touch it")
        << QByteArray::fromHex("541b21180a") << 0 << "T" << 1 << 1 << false << left;
    QTest::newRow("mode undone before the first character")
        << QByteArray::fromHex("1b21101b2100540a") << 0 << "T" << 1 << 1 << false << left;
    QTest::newRow("print mode outlives the line")
        << QByteArray::fromHex("1b2110410a420a") << 1 << "B" << 2 << 1 << false << left;
    QTest::newRow("ESC @ restores power-on modes")
        << QByteArray::fromHex("1b2138 1b6102 1d2177 1b4501 1b40 540a") << 0 << "T" << 1 << 1
        << false << left;
    QTest::newRow("GS ! height 3 width 2")
        << QByteArray::fromHex("1d2112540a") << 0 << "T" << 3 << 2 << false << left;
    QTest::newRow("GS ! eight times both ways")
        << QByteArray::fromHex("1d2177540a") << 0 << "T" << 8 << 8 << false << left;
    // 01 sets height 2. The 8 in 08 is past the last step, 7, so the whole command is dropped and
    // the height of 2 stays.
    QTest::newRow("GS ! out of range is ignored")
        << QByteArray::fromHex("1d2101 1d2108 540a") << 0 << "T" << 2 << 1 << false << left;
    // ESC ! sets both sizes anew, also those GS ! had set: 8 x 8 becomes height 1 and width 2.
    QTest::newRow("ESC ! after GS ! holds")
        << QByteArray::fromHex("1d2177 1b2120 540a") << 0 << "T" << 1 << 2 << false << left;
    // The other way round, 02 sets height 3 and width 1 and so replaces the double height of 18
    // hex. Bold is not part of GS ! and stays on.
    QTest::newRow("GS ! after ESC ! holds, bold kept")
        << QByteArray::fromHex("1b2118 1d2102 540a") << 0 << "T" << 3 << 1 << true << left;
    QTest::newRow("ESC E on and off")
        << QByteArray::fromHex("1b4501 41 1b4500 42 0a") << 0 << "AB" << 1 << 1 << true << left;
    // fe is not zero, but its lowest bit is, so this turns bold off.
    QTest::newRow("ESC E uses bit 0 only")
        << QByteArray::fromHex("1b45fe 410a") << 0 << "A" << 1 << 1 << false << left;
}

void TestVirtualPrinter::lineAttributes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(QString, text);
    QFETCH(int, height);
    QFETCH(int, width);
    QFETCH(bool, bold);
    QFETCH(int, alignment);

    VirtualPrinter printer(unseeded());
    printer.receive(bytes);
    const QList<ReceiptLine> lines = printer.receiptLines();
    // Must come before the indexing below: with fewer lines than expected, the list would be read
    // past its end.
    QVERIFY(line < lines.size());
    QCOMPARE(lines[line].text, text);
    QCOMPARE(lines[line].height, height);
    QCOMPARE(lines[line].width, width);
    QCOMPARE(lines[line].bold, bold);
    QCOMPARE(int(lines[line].alignment), alignment);
}

// 1b 74 n chooses the table for the bytes that follow. The same byte is used under several tables
// to show that the choice counts: d5 is a dotless i in table 02 and the euro in table 13 hex.
void TestVirtualPrinter::codeTables_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("437 at power-on")
        << QByteArray::fromHex("80 9b e1 e6") << QString::fromUtf8("Ç¢ßµ");
    QTest::newRow("850") << QByteArray::fromHex("1b7402 9d d5") << QString::fromUtf8("Øı");
    QTest::newRow("860") << QByteArray::fromHex("1b7403 86 8c") << QString::fromUtf8("ÁÔ");
    QTest::newRow("863") << QByteArray::fromHex("1b7404 84 8d") << QString::fromUtf8("Â‗");
    QTest::newRow("865") << QByteArray::fromHex("1b7405 9d 9b") << QString::fromUtf8("Øø");
    QTest::newRow("15, ISO-8859-7")
        << QByteArray::fromHex("1b740f c1 e2 f9 a4") << QString::fromUtf8("Αβω€");
    // d2 stands for no character in this table. It prints as the replacement character and still
    // counts as one printed character.
    QTest::newRow("15 hole") << QByteArray::fromHex("1b740f d2") << QString(QChar(0xFFFD));
    QTest::newRow("1252") << QByteArray::fromHex("1b7410 80 d8 e9") << QString::fromUtf8("€Øé");
    QTest::newRow("1252 hole") << QByteArray::fromHex("1b7410 81") << QString(QChar(0xFFFD));
    QTest::newRow("866") << QByteArray::fromHex("1b7411 80 e0 9f") << QString::fromUtf8("АрЯ");
    QTest::newRow("852") << QByteArray::fromHex("1b7412 9d a5") << QString::fromUtf8("Łą");
    QTest::newRow("858 has the euro at D5")
        << QByteArray::fromHex("1b7413 d5 9d") << QString::fromUtf8("€Ø");
    QTest::newRow("ASCII is the same in every table")
        << QByteArray::fromHex("1b7411 41 7e") << QStringLiteral("A~");
    // Table 07 is refused and table 13 hex stays in force, so d5 is still the euro.
    QTest::newRow("unknown table keeps the last")
        << QByteArray::fromHex("1b7413 1b7407 d5") << QString::fromUtf8("€");
    // Bytes are turned into characters as they arrive: the first 80 stays a euro after the table
    // changes, and the second becomes a C with cedilla.
    QTest::newRow("table changes mid-line")
        << QByteArray::fromHex("1b7410 80 1b7400 80") << QString::fromUtf8("€Ç");
    QTest::newRow("ESC @ goes back to 437")
        << QByteArray::fromHex("1b7410 1b40 80") << QString::fromUtf8("Ç");
}

void TestVirtualPrinter::codeTables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    VirtualPrinter printer(unseeded());
    printer.receive(bytes + '\x0a');
    QCOMPARE(lineTexts(printer), QStringList{text});
    // Each expected character is a single UTF-16 unit, so the length of the text is also the
    // number of bytes the printer counted.
    QCOMPARE(valueOf(printer, 41), uint32_t(text.size()));
}

// What the service encodes in code page 437 prints as the same characters.
void TestVirtualPrinter::codePage437AgreesWithTheEncoder()
{
    // All byte values from 20 to ff hex but one, 223 in all. Control bytes below 20 are left out
    // because they print nothing.
    QByteArray bytes;
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte != 0x7F) // DEL prints as a house, which the encoder sends as '?'
            bytes += char(byte);
    }
    VirtualPrinter printer(unseeded());
    for (int start = 0; start < bytes.size(); start += kReceiptColumns)
        printer.receive(bytes.mid(start, kReceiptColumns) + '\x0a');
    // The lines are joined with nothing between them, so that character i belongs to byte i. The
    // size is compared first, to tell a lost character from a wrong one.
    const QString printed = lineTexts(printer).join(QString());
    QCOMPARE(printed.size(), bytes.size());
    QCOMPARE(toCodePage437(printed).toHex(' '), bytes.toHex(' '));
}

// The expected text shows how a receipt is rendered: blanks in front for the alignment, attributes
// in brackets after the text, a mark for each image or code, and a ruled line for a cut.
void TestVirtualPrinter::receiptText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    // The heading has 19 characters of single width, and (42 - 19) / 2 leaves 11 blanks in front.
    // Double height takes no more columns.
    QTest::newRow("report block") << QByteArray::fromHex("1b21101b6101") +
                                         "Resettable Counters\x0a" +
                                         QByteArray::fromHex("1b21001b6100") + "\x0a" +
                                         "Autocutter operations        = 7\x0a" +
                                         QByteArray::fromHex("1d564100")
                                  << QString(11, u' ') +
                                         "Resettable Counters  [double-high]\n"
                                         "\n"
                                         "Autocutter operations        = 7\n"
                                         "------------------ cut -------------------\n";
    // 28 hex is double width and bold. AB then takes 4 of the 42 columns, which leaves 38 blanks.
    QTest::newRow("right, double-wide and bold") << QByteArray::fromHex("1b61021b212841420a")
                                                 << QString(38, u' ') + "AB  [double-wide, bold]\n";
    // 21 hex is height 2 and width 3, so AB takes 6 columns and (42 - 6) / 2 = 18 blanks precede
    // it. C has width 1, and 41 / 2 rounds down to 20.
    QTest::newRow("sizes beyond double are named")
        << QByteArray::fromHex("1b6101 1d2121 4142 0a 1d2102 43 0a")
        << QString(18, u' ') + "AB  [height 2, width 3]\n" + QString(20, u' ') + "C  [height 3]\n";
    // Each character has one attribute of its own, and the line lists all that occur in it.
    QTest::newRow("bold, underline and reverse")
        << QByteArray::fromHex("1b4501 41 1b4500 1b2d02 42 1b2d00 1d4201 43 0a")
        << "ABC  [bold, underline, reverse]\n";
    QTest::newRow("ESC ! bit 7 underlines")
        << QByteArray::fromHex("1b2180 41 0a") << "A  [underline]\n";
    // The raster header gives the width in bytes, so 02 00 is 16 dots. The bar code's mark shows
    // the data as sent, code set prefix included, and the QR store length 06 covers three function
    // bytes and the text.
    QTest::newRow("images and codes as marks")
        << QByteArray::fromHex("1b2a21 0300 ffffff ffffff ffffff 0a"
                               "1d7630 00 0200 0100 ffff"
                               "1d6b49 04 7b423132"
                               "1d286b0600315030 612062 1d286b0300315130")
        << "[bit image 3 x 24]\n"
           "[raster image 16 x 1]\n"
           "[CODE128: {B12]\n"
           "[QR code: a b]\n";
    // 64 hex is 100 bytes or 800 dots a row, of which 512 fit on the paper. All 200 data bytes are
    // still consumed, as are the 276 of the bit image after it (0114 hex); one byte too few would
    // print an A or a C.
    QTest::newRow("images are cut at the head's edge, their data never text")
        << QByteArray::fromHex("1d7630 00 6400 0200") + QByteArray(200, 'A') + "B\n" +
               QByteArray::fromHex("1b2a00 1401") + QByteArray(276, 'C') + "D\n"
        << "[raster image 512 x 2]\n"
           "B\n"
           "[bit image 512 x 24]\n" // the band fills the line: D goes on the next
           "D\n";
    QTest::newRow("partial cut") << QByteArray::fromHex("1d5601")
                                 << "-------------- partial cut ---------------\n";
    QTest::newRow("GS ( L graphics as a raster image, scaled")
        << storeGraphics(16, 3, 2, 2, QByteArray(6, '\x0f')) + kPrintGraphics + "A\x0a"
        << "[raster image 32 x 6]\nA\n";
    QTest::newRow("pending line is not on the receipt") << QByteArray("A\x0a"
                                                                      "B")
                                                        << "A\n";
}

void TestVirtualPrinter::receiptText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    VirtualPrinter printer(unseeded());
    printer.receive(bytes);
    QCOMPARE(printer.takeReceipt(), expected);
    // Taking the receipt empties it, its cut count included. The second call therefore gives an
    // empty text rather than the same receipt again.
    QVERIFY(printer.receiptLines().isEmpty());
    QCOMPARE(printer.cuts(), 0);
    QCOMPARE(printer.takeReceipt(), QString());
}

void TestVirtualPrinter::graphicsPrintDotForDot()
{
    // 10 dots a row, each printed two dots wide: the rows' last two dots lie
    // in their second byte, whose other six bits pad the row and never print.
    VirtualPrinter printer(unseeded());
    // The 1b 61 01 in front centres the image. Sizes are given in dots, so a width of 10 makes
    // rows of two bytes.
    printer.receive(QByteArray::fromHex("1b6101") +
                    storeGraphics(10, 2, 2, 1, QByteArray::fromHex("c040 80ff")) + kPrintGraphics);
    const Receipt receipt = printer.receipt();
    QCOMPARE(receipt.size(), 1);
    const auto *image = std::get_if<ReceiptImage>(&receipt.first());
    // get_if gives null when the entry is of another kind, so this must hold before the image is
    // used.
    QVERIFY(image);
    QCOMPARE(image->alignment, ReceiptAlignment::Centre);
    QStringList rows;
    for (int y = 0; y < image->bitmap.height; ++y) {
        QString row;
        for (int x = 0; x < image->bitmap.width; ++x)
            row += image->bitmap.dot(x, y) ? u'#' : u'.';
        rows << row;
    }
    // c0 40 sets dots 0, 1 and 9. At two dots each that is four marks, fourteen blanks for dots 2
    // to 8, and two marks. 80 ff sets dots 0, 8 and 9. The row is 20 dots wide, not 32, so the
    // padding bits are gone.
    QCOMPARE(rows, (QStringList{"####..............##", "##..............####"}));
}

// A receipt as a common client library sends it: every command consumed
// whole, the text as on paper and the counters as a real printer keeps them.
void TestVirtualPrinter::clientLibraryReceipt()
{
    const QByteArray bytes =
        QByteArray::fromHex("1b40 1b7413"             // initialize, code page 858
                            "1b6101 1d2111 1b4501") + // centre, double size, bold
        "Caf\x82 \xd5" +                              // "Café €"
        QByteArray::fromHex("0a 1d2100 1b4500 1b6100") +
        "Total" + QByteArray::fromHex("1b6102 1d4201") + " 9,50 " +
        QByteArray::fromHex("1d4200 0a"
                            "1b6101 1d6850 1d4802 1d7702 1d6b43 0d 343030363338313333333933 31"
                            "1d286b0400314132 00 1d286b0300314303"
                            "1d286b0d00315030") +
        "odomira.ex" +
        QByteArray::fromHex("1d286b0300315130"
                            "1b6100 1b3318 1b2a21 0400 ffffff 000000 ffffff 000000 0a"
                            "1b32 1d7630 00 0100 0200 aa 55"
                            "1b6403 1d564103");
    VirtualPrinter printer(unseeded());
    printer.receive(bytes);
    // Six characters at double width take 12 columns, and (42 - 12) / 2 = 15.
    const QString pad(15, u' ');
    QCOMPARE(printer.takeReceipt(),
             pad + QString::fromUtf8("Café €  [double-high, double-wide, bold]\n") +
                 "Total 9,50   [reverse]\n" // justification waits for the next line
                 "[EAN13: 4006381333931]\n"
                 "[QR code: odomira.ex]\n"
                 "[bit image 4 x 24]\n"
                 "[raster image 8 x 2]\n"
                 "\n\n\n"
                 "------------------ cut -------------------\n");
    // The first line has 6 characters; the second has 11, blanks included. The digits under the
    // bar code and the data of the QR code are not counted.
    QCOMPARE(valueOf(printer, 41), 6u + 11u);
    // Two text lines and the bit image band. The bar code, the QR code and the raster image add
    // none.
    QCOMPARE(valueOf(printer, 40), 3u);
    // Three line feeds, one of them after the bit image, and three from 1b 64 03. The feed that
    // belongs to the cut is not counted.
    QCOMPARE(valueOf(printer, 20), 3u + 3u);
    QCOMPARE(valueOf(printer, 50), 1u);
    // 48 + 24 text, 80 + 24 bar code, 21 modules x 3 QR code, 24 bit image, 2 raster rows
    QCOMPARE(valueOf(printer, 21), 48u + 24u + 104u + 63u + 24u + 2u);
}

void TestVirtualPrinter::receiptSplitAtCuts()
{
    VirtualPrinter printer(unseeded());
    printer.receive(QByteArray("A\x0a") + QByteArray::fromHex("1d5600") + "B\x0a");
    // The first cut ends a receipt and the cut itself is its last line. What follows it stays in
    // the printer as the start of the next receipt.
    QCOMPARE(printer.takeCutReceipt().value_or("none"),
             QString("A\n------------------ cut -------------------\n"));
    // B is printed but not yet cut, so no finished receipt is left. takeReceipt() below does hand
    // it out.
    QVERIFY(!printer.takeCutReceipt());
    QCOMPARE(lineTexts(printer), QStringList{"B"});
    // The cut went out with the receipt it ended.
    QCOMPARE(printer.cuts(), 0);
    QCOMPARE(printer.takeReceipt(), QString("B\n"));
}

void TestVirtualPrinter::longReceiptInParts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows"); // the image rows on paper

    // Rows of 64 bytes are 512 dots, the full width of the head, so nothing is cut off. Every data
    // byte is 5a, which lets the test spot a byte that was lost or filled in. A count of 10000
    // rows is sent as 10 27, low byte first.
    const auto raster = [](char mode, int rows) {
        return QByteArray::fromHex("1d7630") + mode + QByteArray::fromHex("4000") +
               char(rows & 0xff) + char(rows >> 8) + QByteArray(64 * rows, '\x5a');
    };
    QTest::newRow("images, never cut") << raster(0, 64).repeated(300) << 300 * 64;
    QTest::newRow("one image longer than a part") << raster(0, 10000) << 10000;
    // Mode 2 prints every row twice, so 3000 rows sent are 6000 on paper. Parts are measured in
    // printed dots.
    QTest::newRow("double height") << raster(2, 3000) << 6000;
}

// A receipt that never ends reaches the handler in parts as it prints, with
// every row of its images, and counts as it would in one piece.
void TestVirtualPrinter::longReceiptInParts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rows);

    QList<Receipt> parts; // outlives the printer, which hands on its last part as it goes
    VirtualPrinter printer(unseeded());
    printer.setReceiptHandler([&parts](const Receipt &part) { parts.append(part); });
    for (qsizetype at = 0; at < bytes.size(); at += 4096) // as a host's writes come
        printer.receive(
            QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4096, bytes.size() - at)));
    QVERIFY(!parts.isEmpty()); // delivered before the end
    // Hands on what is left after the last full part. Without it the sum below would miss the end
    // of the receipt.
    printer.finishReceipt();
    QVERIFY(parts.size() > 1);

    int delivered = 0;
    for (const Receipt &part : std::as_const(parts)) {
        int dots = 0;
        qsizetype held = 0;
        for (const ReceiptEntry &entry : part) {
            const auto *image = std::get_if<ReceiptImage>(&entry);
            QVERIFY(image);
            // The count of 5a bytes must equal the size of the bitmap, so a split between two
            // parts neither pads nor damages a row.
            QCOMPARE(image->bitmap.bits.count('\x5a'), image->bitmap.bits.size());
            dots += receiptEntryHeight(entry);
            held += receiptEntryBytes(entry);
        }
        // Both limits hold for each part: the dots bound its length on paper and the bytes its
        // memory.
        QVERIFY(dots <= kMaxReceiptPartDots);
        QVERIFY(held <= kMaxReceiptPartBytes);
        delivered += dots;
    }
    // With the sizes of all parts added up, no row is missing and none is delivered twice.
    QCOMPARE(delivered, rows);
    QCOMPARE(valueOf(printer, 21), uint32_t(rows)); // head energizings, one per row
    QVERIFY(printer.receipt().isEmpty());           // the handler has it all
}

void TestVirtualPrinter::resets_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("clears");

    // The nine resettable counters. Each is cleared on its own, and the test checks that all the
    // others, twins included, stay as they were.
    for (const int code : {10, 11, 20, 21, 40, 41, 50, 60, 70})
        QTest::addRow("resettable %d", code) << "" << code << true;
    QTest::newRow("life-time roll feeds refused") << "" << 148 << false;
    QTest::newRow("life-time hours refused") << "" << 198 << false;
    QTest::newRow("unknown counter ignored") << "" << 99 << false;
    QTest::newRow("counter not on this model ignored") << "counters=20" << 41 << false;
}

void TestVirtualPrinter::resets()
{
    QFETCH(QString, model);
    QFETCH(int, code);
    QFETCH(bool, clears);

    FakeClock time;
    VirtualPrinter printer(configFrom(model), time.clock());
    // A snapshot of the counters this model has. One that it lacks gets no entry, and the checks
    // below rely on that.
    QMap<int, uint32_t> before;
    for (const int resettable : {10, 11, 20, 21, 40, 41, 50, 60, 70}) {
        for (const int c : {resettable, resettable + 128}) {
            if (const auto value = printer.counter(c))
                before.insert(c, *value);
        }
    }
    // A counter without an entry gives the default 1 and passes. For one that exists, a value of 0
    // would make a reset that did nothing look like one that worked.
    QVERIFY(before.value(code, 1) != 0); // seeded, so a reset shows

    printer.receive(resetRequest(code));
    QVERIFY(printer.takeOutput().isEmpty()); // a reset has no reply
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const uint32_t expected = (clears && it.key() == code) ? 0 : it.value();
        QCOMPARE(valueOf(printer, it.key()), expected);
    }
    // The printer is busy for 50 ms after a reset and holds back replies meanwhile. 100 ms takes
    // the test past that; without the step a reply would still be missing.
    time.now += 100ms;
    printer.receive(counterRequest(code));
    // No entry means that the model has no such counter, and then no reply may come. A refused
    // reset answers with the old value.
    QCOMPARE(printer.takeOutput(),
             before.contains(code) ? reply(clears ? 0 : before[code]) : QByteArray());
}

void TestVirtualPrinter::resetWaitsForLineStart()
{
    VirtualPrinter printer;
    printer.receive(QByteArray("A") + resetRequest(41));
    QCOMPARE(valueOf(printer, 41), kSeedRollCharacters); // ignored in mid-line
    QVERIFY(lineTexts(printer).isEmpty());               // and the line is not printed by it
    // The A was still pending when the reset was dropped. Now its line prints and counts on from
    // the seeded value, 172330 to 172331.
    printer.receive("\x0a");
    QCOMPARE(lineTexts(printer), QStringList{"A"});
    QCOMPARE(valueOf(printer, 41), kSeedRollCharacters + 1);
}

void TestVirtualPrinter::busyAfterReset()
{
    FakeClock time;
    VirtualPrinter printer(VirtualPrinterConfig{}, time.clock());
    // Four things in one call: a reset, a request, a real-time status request and a line of text.
    // The reset makes all but the status wait.
    printer.receive(resetRequest(20) + counterRequest(20) + QByteArray::fromHex("100401") +
                    "A\x0a");
    QCOMPARE(printer.takeOutput().toHex(' '), QByteArray("12")); // status answers even while busy
    // In microseconds: the request that waits behind the reset is due after 50 ms.
    QCOMPARE(printer.usUntilNextOutput(), 50000);
    time.now = 49ms;
    QVERIFY(printer.takeOutput().isEmpty());
    QVERIFY(printer.receiptLines().isEmpty());
    time.now = 50ms;
    // The reply is 0 because the request comes before the text. The line feed of A then brings the
    // counter to 1.
    QCOMPARE(printer.takeOutput().toHex(' '), reply(0).toHex(' '));
    QCOMPARE(lineTexts(printer), QStringList{"A"});
    QCOMPARE(valueOf(printer, 20), 1u);
    QCOMPARE(printer.usUntilNextOutput(), -1);
}

void TestVirtualPrinter::hoursOfOperation_data()
{
    QTest::addColumn<bool>("seed");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<uint>("hours");
    QTest::addColumn<uint>("lifeTimeHours");

    QTest::newRow("new printer") << false << qint64(0) << 0u << 0u;
    QTest::newRow("just under an hour") << false << kHourMs - 1 << 0u << 0u;
    QTest::newRow("one hour") << false << kHourMs << 1u << 1u;
    // 10.5 hours shows as 10. The half hour is kept, and the second part of the test depends on
    // it.
    QTest::newRow("ten and a half hours") << false << 21 * kHourMs / 2 << 10u << 10u;
    QTest::newRow("seeded printer runs on") << true << 3 * kHourMs << kSeedHours + 3 << 5870u + 3;
}

void TestVirtualPrinter::hoursOfOperation()
{
    QFETCH(bool, seed);
    QFETCH(qint64, elapsedMs);
    QFETCH(uint, hours);
    QFETCH(uint, lifeTimeHours);

    FakeClock time;
    time.now = 1000000ms; // the clock's zero is not the printer's start
    VirtualPrinterConfig config;
    config.seedCounters = seed;
    VirtualPrinter printer(config, time.clock());
    time.now += milliseconds(elapsedMs);
    // The counters are worked out when the printer takes a step. Reading them without this call
    // would give the value of the last step.
    printer.advance();
    QCOMPARE(valueOf(printer, 70), hours);
    QCOMPARE(valueOf(printer, 198), lifeTimeHours);

    // A reset starts the resettable count again from this moment.
    printer.receive(resetRequest(70));
    QCOMPARE(valueOf(printer, 70), 0u);
    // One millisecond short of an hour, counted from the reset and not from the start of the
    // printer.
    time.now += milliseconds(kHourMs - 1);
    printer.advance();
    QCOMPARE(valueOf(printer, 70), 0u);
    time.now += 1ms;
    printer.advance();
    QCOMPARE(valueOf(printer, 70), 1u);
    // The life-time count goes on through the reset with its part of an hour: 10.5 hours and one
    // more are 11.5, shown as 11, one above the 10 before.
    QCOMPARE(valueOf(printer, 198), lifeTimeHours + 1);
}

void TestVirtualPrinter::countersWrapAtMaximum()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("counters.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 4294967295 is the largest 32-bit value, so one more character takes counter 41 to 0. Its
    // twin starts one lower and reaches the maximum without wrapping, which shows that the two are
    // kept apart.
    file.write("version=1\ncounter.41=4294967295\ncounter.169=4294967294\ncounter.50=4294967295\n");
    file.close();

    VirtualPrinterConfig config;
    config.stateFile = path;
    VirtualPrinter printer(config);
    // The file is read here and not in the constructor, so this must come before the bytes that
    // are to be counted.
    QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Taken);
    printer.receive(QByteArray("A\x0a") + QByteArray::fromHex("1d5600"));
    QCOMPARE(valueOf(printer, 41), 0u);
    QCOMPARE(valueOf(printer, 169), 4294967295u);
    QCOMPARE(valueOf(printer, 50), 0u);
    QCOMPARE(valueOf(printer, 20), 1u); // absent from the file: new on this model
}

void TestVirtualPrinter::realTimeStatus_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    // 12 hex is the fixed pattern alone, with no condition reported.
    QTest::newRow("printer status") << QByteArray::fromHex("100401") << QByteArray::fromHex("12");
    QTest::newRow("off-line cause") << QByteArray::fromHex("100402") << QByteArray::fromHex("12");
    QTest::newRow("paper sensor") << QByteArray::fromHex("100404") << QByteArray::fromHex("12");
    QTest::newRow("no such status") << QByteArray::fromHex("100409") << QByteArray();
    QTest::newRow("inside a pending line")
        << QByteArray::fromHex("41100401") << QByteArray::fromHex("12");
}

void TestVirtualPrinter::realTimeStatus()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);

    VirtualPrinter printer;
    printer.receive(request);
    const QByteArray status = printer.takeOutput();
    QCOMPARE(status.toHex(' '), expected.toHex(' '));
    // Runs not at all for the status that does not exist, since nothing was sent.
    for (const char byte : status) {
        const auto b = uint8_t(byte);
        QVERIFY((b & 0x12) == 0x12 && (b & 0x81) == 0); // fixed bits as every status byte has them
        QVERIFY((b & 0x08) == 0);                       // on line
    }
}

void TestVirtualPrinter::automaticStatusBack()
{
    VirtualPrinter printer;
    // Turning the automatic status on sends the present state at once, as a block of four bytes.
    printer.receive(QByteArray::fromHex("1d61ff"));
    QCOMPARE(printer.takeOutput().toHex(' '), QByteArray("10 00 00 00"));
    printer.receive(QByteArray::fromHex("1d61ff"));
    QVERIFY(printer.takeOutput().isEmpty()); // the status has not changed
    // Off and on again within one call. The block comes once more, since it answers the turning on
    // rather than a change.
    printer.receive(QByteArray::fromHex("1d61001d6102"));
    QCOMPARE(printer.takeOutput().toHex(' '), QByteArray("10 00 00 00"));
}

// "enable" is hex text that the test decodes. The two expected columns are already in the form
// toHex(' ') gives, and are compared as text.
void TestVirtualPrinter::automaticStatusBackChanges_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("enable");   // 1D 61 n
    QTest::addColumn<QByteArray>("atOnce");   // the block it sends when turned on
    QTest::addColumn<QByteArray>("afterCut"); // what the first receipt's cut brings
    QTest::addColumn<bool>("printsAfter");

    QTest::newRow("healthy: nothing changes")
        << "none" << QByteArray("1d61ff") << QByteArray("10 00 00 00") << QByteArray() << true;
    // 18 is the fixed 10 with 08 for off line, and 0c in the third byte is the end of the paper.
    // Nothing changes at the cut, as the printer does not print.
    QTest::newRow("paper out") << "paper_out" << QByteArray("1d61ff") << QByteArray("18 00 0c 00")
                               << QByteArray() << false;
    QTest::newRow("cover open") << "cover_open" << QByteArray("1d61ff") << QByteArray("38 00 00 00")
                                << QByteArray() << false;
    QTest::newRow("paper near end")
        << "paper_low" << QByteArray("1d61ff") << QByteArray("10 00 03 00") << QByteArray() << true;
    // 08 selects the paper sensors. The paper is fine at first and runs low with the first cut: 03
    // appears in the third byte and the block is sent unasked.
    QTest::newRow("paper runs low, sensors selected")
        << "paper_runs_low" << QByteArray("1d6108") << QByteArray("10 00 00 00")
        << QByteArray("10 00 03 00") << true;
    // The same change with only the on-line state selected, 02. Low paper does not take the
    // printer off line, so no block is due.
    QTest::newRow("paper runs low, only off line selected")
        << "paper_runs_low" << QByteArray("1d6102") << QByteArray("10 00 00 00") << QByteArray()
        << true;
    QTest::newRow("cover opens, off line selected")
        << "cover_opens" << QByteArray("1d6102") << QByteArray("10 00 00 00")
        << QByteArray("38 00 00 00") << false;
    // Opening the cover is no change of the paper sensors, so nothing is sent, yet the printer
    // does stop: the second receipt must not print.
    QTest::newRow("cover opens, only paper sensors selected")
        << "cover_opens" << QByteArray("1d6108") << QByteArray("10 00 00 00") << QByteArray()
        << false;
    QTest::newRow("cover opens, turned off") << "cover_opens" << QByteArray("1d6102 1d6100")
                                             << QByteArray("10 00 00 00") << QByteArray() << false;
}

void TestVirtualPrinter::automaticStatusBackChanges()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, enable);
    QFETCH(QByteArray, atOnce);
    QFETCH(QByteArray, afterCut);
    QFETCH(bool, printsAfter);

    VirtualPrinter printer(configFrom("fault=" + fault));
    printer.receive(QByteArray::fromHex(enable));
    QCOMPARE(printer.takeOutput().toHex(' '), atOnce);

    // The feed-and-cut at its end is what sets off the faults that start later.
    const QByteArray receipt = QByteArray("A\x0a") + QByteArray::fromHex("1d564100");
    printer.receive(receipt);
    QCOMPARE(printer.takeOutput().toHex(' '), afterCut);
    // A state that has changed once changes no more: the next receipt sends
    // no block, and prints as the new state allows.
    const int printedBefore = printer.receiptLines().size();
    printer.receive(receipt);
    QVERIFY(printer.takeOutput().isEmpty());
    QCOMPARE(printer.receiptLines().size() > printedBefore, printsAfter);
    printer.receive(QByteArray::fromHex("100401"));
    // The state can be asked for even when it was not reported: 1a is 12 with the off-line bit 08.
    QCOMPARE(printer.takeOutput().toHex(' '), QByteArray(printsAfter ? "12" : "1a"));
}

// atMs and expected go together item by item and must be of equal length. Each item of expected
// holds only what has come since the time before it.
void TestVirtualPrinter::statusInSequence_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<int>>("atMs");         // when the output is taken
    QTest::addColumn<QByteArrayList>("expected"); // what is taken then

    const QByteArray cuts = counterRequest(50) + kPaperStatusRequest;
    const QByteArray healthy = QByteArray::fromHex("00");
    QTest::newRow("after a counter reply")
        << "" << cuts << QList<int>{0} << QByteArrayList{reply(kSeedCuts) + healthy};
    QTest::newRow("after a counter the model lacks")
        << "counters=20" << cuts << QList<int>{0} << QByteArrayList{healthy};
    // This fault drops the counter reply alone. The status request behind it is answered at once.
    QTest::newRow("noreply still answers it")
        << "fault=noreply" << cuts << QList<int>{0} << QByteArrayList{healthy};
    // Looked at again after 10 seconds, to tell no answer from a late one.
    QTest::newRow("silent answers neither")
        << "fault=silent" << cuts << QList<int>{0, 10000} << QByteArrayList{{}, {}};
    // The status byte was ready at once, but answers in sequence keep their order, so both arrive
    // at 300 ms.
    QTest::newRow("after a late reply") << "fault=late&late_ms=300" << cuts << QList<int>{299, 300}
                                        << QByteArrayList{{}, reply(kSeedCuts) + healthy};
    // 10 04 01 is real-time and does not queue: its 12 is out at 0 ms, ahead of answers to
    // requests that were sent before it.
    QTest::newRow("real-time status overtakes, it does not")
        << "fault=late&late_ms=300" << cuts + QByteArray::fromHex("100401") << QList<int>{0, 300}
        << QByteArrayList{QByteArray::fromHex("12"), reply(kSeedCuts) + healthy};
    // Only the first reply is late. The second is on time, but cannot pass it, so both and the
    // status come together at 300 ms.
    QTest::newRow("an on-time reply waits behind the late one")
        << "fault=late_once&late_ms=300" << counterRequest(50) + cuts << QList<int>{299, 300}
        << QByteArrayList{{}, reply(kSeedCuts) + reply(kSeedCuts) + healthy};
    QTest::newRow("after a reset's busy time") << "" << resetRequest(20) + kPaperStatusRequest
                                               << QList<int>{49, 50} << QByteArrayList{{}, healthy};
    QTest::newRow("paper end") << "fault=paper_out" << kPaperStatusRequest << QList<int>{0}
                               << QByteArrayList{QByteArray::fromHex("0c")};
    QTest::newRow("paper near end") << "fault=paper_low" << kPaperStatusRequest << QList<int>{0}
                                    << QByteArrayList{QByteArray::fromHex("03")};
    QTest::newRow("cover open is no paper fault")
        << "fault=cover_open" << kPaperStatusRequest << QList<int>{0} << QByteArrayList{healthy};
    QTest::newRow("ASCII selector") << "fault=paper_out" << QByteArray::fromHex("1d7231")
                                    << QList<int>{0} << QByteArrayList{QByteArray::fromHex("0c")};
    QTest::newRow("drawer") << "" << QByteArray::fromHex("1d7202") << QList<int>{0}
                            << QByteArrayList{healthy};
    // 1d 72 03 gets no answer, but its last byte belongs to it. One 00 comes back, for the valid
    // request that follows.
    QTest::newRow("no such status, consumed whole")
        << "" << QByteArray::fromHex("1d7203") + kPaperStatusRequest << QList<int>{0}
        << QByteArrayList{healthy};
}

void TestVirtualPrinter::statusInSequence()
{
    QFETCH(QString, model);
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, atMs);
    QFETCH(QByteArrayList, expected);

    FakeClock time;
    VirtualPrinter printer(configFrom(model), time.clock());
    printer.receive(request);
    for (qsizetype i = 0; i < atMs.size(); ++i) {
        time.now = milliseconds(atMs[i]);
        QCOMPARE(printer.takeOutput().toHex(' '), expected[i].toHex(' '));
    }
}

void TestVirtualPrinter::faultReplies_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("expected");

    // Roll characters of a seeded printer: 172330.
    QTest::newRow("none") << int(VirtualFault::None) << QByteArray::fromHex("5f31373233333000");
    QTest::newRow("no reply") << int(VirtualFault::NoReply) << QByteArray();
    // All the digits arrive and the closing 00 does not, so a host cannot know that the number is
    // complete.
    QTest::newRow("no terminator")
        << int(VirtualFault::NoTerminator) << QByteArray::fromHex("5f313732333330");
    QTest::newRow("status before reply")
        << int(VirtualFault::StatusBeforeReply) << QByteArray::fromHex("10000000 5f31373233333000");
    // 13 comes after the first three digits and 11 just before the closing 00. With both taken
    // out, the normal reply is left.
    QTest::newRow("XOFF inside reply")
        << int(VirtualFault::XoffInsideReply) << QByteArray::fromHex("5f313732 13 333330 11 00");
    QTest::newRow("late reply, not yet") << int(VirtualFault::LateReply) << QByteArray();
    // Four of the reply's eight bytes, after which the connection is gone.
    QTest::newRow("dropped connection, half a reply")
        << int(VirtualFault::DropConnection) << QByteArray::fromHex("5f313732");
}

void TestVirtualPrinter::faultReplies()
{
    QFETCH(int, fault);
    QFETCH(QByteArray, expected);

    FakeClock time;
    VirtualPrinter printer(withFault(VirtualFault(fault)), time.clock());
    printer.receive(counterRequest(41));
    QCOMPARE(printer.takeOutput().toHex(' '), expected.toHex(' '));
    QCOMPARE(printer.connectionDropped(), VirtualFault(fault) == VirtualFault::DropConnection);
}

// These faults spoil counter replies and nothing else. Text and real-time status must work as on a
// healthy printer.
void TestVirtualPrinter::faultsLeaveStatusAlone_data()
{
    QTest::addColumn<int>("fault");
    for (const VirtualFault fault :
         {VirtualFault::NoReply, VirtualFault::Silent, VirtualFault::Garbage,
          VirtualFault::NoTerminator, VirtualFault::OversizedReply, VirtualFault::LateReply,
          VirtualFault::LateOnce, VirtualFault::DropConnection, VirtualFault::StatusBeforeReply,
          VirtualFault::XoffInsideReply})
        QTest::newRow(qPrintable(virtualFaultName(fault))) << int(fault);
}

void TestVirtualPrinter::faultsLeaveStatusAlone()
{
    QFETCH(int, fault);
    VirtualPrinter printer(withFault(VirtualFault(fault)));
    printer.receive(QByteArray::fromHex("100401"));
    QCOMPARE(printer.takeOutput().toHex(' '), QByteArray("12"));
    printer.receive("A\x0a");
    QCOMPARE(lineTexts(printer), QStringList{"A"});
    // True for the dropping fault too: it waits for a counter reply, and none was asked for here.
    QVERIFY(!printer.connectionDropped());
}

void TestVirtualPrinter::garbageIsNeverAReply()
{
    VirtualPrinter printer(withFault(VirtualFault::Garbage));
    QByteArray all;
    for (int i = 0; i < 50; ++i) {
        printer.receive(counterRequest(41));
        const QByteArray garbage = printer.takeOutput();
        QVERIFY(!garbage.isEmpty());
        all += garbage;
    }
    // 5f opens a reply. As long as it never occurs, no stretch of the garbage can be taken for
    // one.
    QVERIFY(!all.contains('\x5f'));
    const QSet<char> distinct(all.cbegin(), all.cend());
    QVERIFY(distinct.size() > 100); // random, not one repeated pattern
}

void TestVirtualPrinter::oversizedReply()
{
    VirtualPrinter printer(withFault(VirtualFault::OversizedReply));
    printer.receive(counterRequest(41));
    const QByteArray output = printer.takeOutput();
    // 1048576 digits between the 5f and the closing 00. Apart from its length it is a well-formed
    // reply.
    QCOMPARE(output.size(), (1 << 20) + 2);
    QCOMPARE(output.front(), '\x5f');
    QCOMPARE(output.back(), '\0');
    const QByteArrayView digits = QByteArrayView(output).sliced(1, output.size() - 2);
    QVERIFY(std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

void TestVirtualPrinter::lateReply()
{
    FakeClock time;
    VirtualPrinterConfig config = withFault(VirtualFault::LateReply);
    config.lateReplyMs = 300;
    VirtualPrinter printer(config, time.clock());
    printer.receive(counterRequest(50));
    QVERIFY(printer.takeOutput().isEmpty());
    QCOMPARE(printer.usUntilNextOutput(), 300000);
    time.now = 120ms;
    printer.receive(QByteArray::fromHex("100401"));
    QCOMPARE(printer.takeOutput().toHex(' '), QByteArray("12")); // status overtakes the late reply
    // The delay runs from the request: 300 - 120 = 180 ms are left, and the status request in
    // between does not start it again.
    QCOMPARE(printer.usUntilNextOutput(), 180000);
    time.now = 299ms;
    QVERIFY(printer.takeOutput().isEmpty());
    time.now = 300ms;
    QCOMPARE(printer.takeOutput(), reply(kSeedCuts));
    QCOMPARE(printer.usUntilNextOutput(), -1);
}

void TestVirtualPrinter::lateOnlyOnce()
{
    FakeClock time;
    VirtualPrinter printer(configFrom("fault=late_once&late_ms=300"), time.clock());
    printer.receive(counterRequest(50));
    time.now = 299ms;
    QVERIFY(printer.takeOutput().isEmpty());
    time.now = 300ms;
    QCOMPARE(printer.takeOutput(), reply(kSeedCuts));
    time.now = 400ms;
    printer.receive(counterRequest(50) + kPaperStatusRequest);
    // The second request is answered without a delay. The '\0' after the reply is the paper status
    // byte, 00 for enough paper.
    QCOMPARE(printer.takeOutput().toHex(' '), (reply(kSeedCuts) + '\0').toHex(' '));
}

// Each byte is the fixed 12 with bits added. Off line adds 08 to the first; paper out adds 20 to
// the second and 60 to the third; an open cover adds 04 to the second; low paper adds 0c to the
// third.
void TestVirtualPrinter::offLineFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("status"); // 10 04 01, 02, 04
    QTest::addColumn<bool>("prints");

    QTest::newRow("none") << "none" << QByteArray::fromHex("12 12 12") << true;
    QTest::newRow("paper out") << "paper_out" << QByteArray::fromHex("1a 32 72") << false;
    QTest::newRow("cover open") << "cover_open" << QByteArray::fromHex("1a 16 12") << false;
    QTest::newRow("paper low") << "paper_low" << QByteArray::fromHex("12 12 1e") << true;
}

void TestVirtualPrinter::offLineFaults()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, status);
    QFETCH(bool, prints);

    VirtualPrinter printer(configFrom("fault=" + fault));
    printer.receive(QByteArray::fromHex("100401 100402 100404"));
    QCOMPARE(printer.takeOutput().toHex(' '), status.toHex(' '));

    // One line feed and the two lines of ESC d make the three feeds expected below, followed by
    // one cut.
    printer.receive(QByteArray("A\x0a") + QByteArray::fromHex("1b6402 1d564100"));
    const QStringList printed = prints ? QStringList{"A", "", ""} : QStringList();
    QCOMPARE(lineTexts(printer), printed);
    QCOMPARE(printer.cuts(), prints ? 1 : 0);
    QCOMPARE(valueOf(printer, 41), kSeedRollCharacters + (prints ? 1 : 0));
    QCOMPARE(valueOf(printer, 20), kSeedRollFeeds + (prints ? 3 : 0));
    QCOMPARE(valueOf(printer, 50), kSeedCuts + (prints ? 1 : 0));
    // Its counters still answer, so a technician can read them.
    printer.receive(counterRequest(50));
    QCOMPARE(printer.takeOutput(), reply(kSeedCuts + (prints ? 1 : 0)));
}

void TestVirtualPrinter::droppedConnection()
{
    VirtualPrinter printer(withFault(VirtualFault::DropConnection));
    printer.receive(counterRequest(50) + counterRequest(20));
    // The reply of five bytes is cut off after two of them have followed... 5f 34 30, and the
    // second request gets no answer.
    QCOMPARE(printer.takeOutput().toHex(' '), QByteArray("5f 34 30"));
    QVERIFY(printer.connectionDropped());
    printer.receive(QByteArray::fromHex("100401") + "A\x0a");
    QVERIFY(printer.takeOutput().isEmpty()); // nobody is there to send it to
    QVERIFY(printer.receiptLines().isEmpty());

    // A new host starts afresh. The text sent to the closed connection does not turn up later, and
    // the status works again.
    printer.connectHost();
    QVERIFY(!printer.connectionDropped());
    printer.receive(QByteArray::fromHex("100401"));
    QCOMPARE(printer.takeOutput().toHex(' '), QByteArray("12"));
}

void TestVirtualPrinter::idleHostClosed()
{
    FakeClock time;
    VirtualPrinter printer(configFrom("idle_close=1&fault=late&late_ms=5000"), time.clock());
    time.now = 500ms;
    printer.connectHost();
    time.now = 1400ms;
    printer.receive(QByteArray::fromHex("100401"));
    QCOMPARE(printer.takeOutput().toHex(), QByteArray("12"));
    // Sent at 1400 ms with a delay of 5000, so it would be due at 6400. The idle limit of one
    // second ends first.
    printer.receive(counterRequest(50)); // its late reply is owed past the close
    time.now = 2399ms;
    QVERIFY(!printer.connectionDropped()); // idle from its last byte, not from connecting
    // 1000 microseconds to the close at 2400 ms. The next event is reported whether it is a reply
    // or the close, so a caller that sleeps this long does not miss it.
    QCOMPARE(printer.usUntilNextOutput(), 1000);
    time.now = 2400ms;
    QVERIFY(printer.connectionDropped());
    QVERIFY(printer.closedForIdle());
    QCOMPARE(printer.usUntilNextOutput(), -1); // the owed reply went with the connection
    // Well past 6400 ms, when the reply would have been due on an open connection.
    time.now = 9000ms;
    QVERIFY(printer.takeOutput().isEmpty());

    printer.connectHost();
    QVERIFY(!printer.connectionDropped());
    QVERIFY(!printer.closedForIdle());
    printer.receive(QByteArray::fromHex("100401"));
    QCOMPARE(printer.takeOutput().toHex(), QByteArray("12"));
}

void TestVirtualPrinter::pacing_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("requests"); // counter requests sent at once
    QTest::addColumn<qint64>("atUs");
    QTest::addColumn<int>("bytesOut");
    QTest::addColumn<qint64>("usToNext");

    // 1000 baud: 10 ms a byte. The 6-byte request is in at 60 ms; the 5-byte
    // reply 5f 34 30 32 00 then goes out a byte every 10 ms.
    QTest::newRow("1000: request still arriving")
        << 1000 << 1 << qint64(59000) << 0 << qint64(1000);
    QTest::newRow("1000: request in, nothing sent yet")
        << 1000 << 1 << qint64(60000) << 0 << qint64(10000);
    QTest::newRow("1000: first byte") << 1000 << 1 << qint64(70000) << 1 << qint64(10000);
    // The bytes are out at 70, 80 and 90 ms. The fourth is due at 100 ms, 5 ms after this moment.
    QTest::newRow("1000: mid-byte") << 1000 << 1 << qint64(95000) << 3 << qint64(5000);
    QTest::newRow("1000: last byte") << 1000 << 1 << qint64(110000) << 5 << qint64(-1);
    // 9600 baud: a byte takes 1041.67 µs; the reply is done at 11 bytes, 11458.33 µs.
    QTest::newRow("9600: one byte short") << 9600 << 1 << qint64(11000) << 4 << qint64(459);
    // The exact moment is 11458.33, so at 11458 the last byte is still missing, and the wait is
    // rounded up to 1. Rounded down to 0 it would make a caller spin.
    QTest::newRow("9600: a microsecond early") << 9600 << 1 << qint64(11458) << 4 << qint64(1);
    QTest::newRow("9600: all out") << 9600 << 1 << qint64(11459) << 5 << qint64(-1);
    // 115200 baud: 86.81 µs a byte, the reply done at 954.86 µs, not at the
    // next millisecond.
    QTest::newRow("115200: one byte short") << 115200 << 1 << qint64(954) << 4 << qint64(1);
    QTest::newRow("115200: all out") << 115200 << 1 << qint64(955) << 5 << qint64(-1);
    // A thousand requests back to back: the last reply's last byte leaves at
    // 6005 bytes, 521267.36 µs; a byte rounded to 87 µs would be 1.3 ms late.
    QTest::newRow("115200: long run, one byte short")
        << 115200 << 1000 << qint64(521267) << 4999 << qint64(1);
    QTest::newRow("115200: long run, all out")
        << 115200 << 1000 << qint64(521268) << 5000 << qint64(-1);
}

void TestVirtualPrinter::pacing()
{
    QFETCH(int, baud);
    QFETCH(int, requests);
    QFETCH(qint64, atUs);
    QFETCH(int, bytesOut);
    QFETCH(qint64, usToNext);

    FakeClock time;
    VirtualPrinterConfig config;
    config.baud = baud;
    VirtualPrinter printer(config, time.clock());
    printer.receive(counterRequest(50).repeated(requests));
    // At 0 nothing has arrived yet, however fast the line. The clock then jumps straight to the
    // moment looked at, and the printer has to catch up in one step.
    QVERIFY(printer.takeOutput().isEmpty());
    time.now = microseconds(atUs);
    QCOMPARE(printer.takeOutput(), reply(kSeedCuts).repeated(requests).first(bytesOut));
    QCOMPARE(printer.usUntilNextOutput(), usToNext);
}

void TestVirtualPrinter::pacedInput()
{
    FakeClock time;
    VirtualPrinterConfig config = unseeded();
    config.baud = 1000;
    VirtualPrinter printer(config, time.clock());
    printer.receive("AB\x0a");
    QCOMPARE(printer.inputBacklog(), 3);
    time.now = 29ms;
    printer.advance();
    QVERIFY(printer.receiptLines().isEmpty());
    // At 29 ms two of the three bytes are in, at 10 ms each. The line feed is the one that is
    // missing.
    QCOMPARE(printer.inputBacklog(), 1);
    time.now = 30ms;
    printer.advance();
    QCOMPARE(lineTexts(printer), QStringList{"AB"});
    QCOMPARE(printer.inputBacklog(), 0);

    // Bytes sent while the line was idle start when they are sent, not earlier.
    time.now = 1000ms;
    printer.receive(QByteArray::fromHex("100401"));
    // Three bytes take until 1030 ms to come in and the answer takes another 10 ms to go out, so
    // 1039 is the last moment without it.
    time.now = 1039ms;
    QVERIFY(printer.takeOutput().isEmpty());
    time.now = 1040ms;
    QCOMPARE(printer.takeOutput().toHex(' '), QByteArray("12"));
}

void TestVirtualPrinter::pacedInputIsBounded()
{
    FakeClock time;
    VirtualPrinterConfig config = unseeded();
    config.baud = 9600;
    VirtualPrinter printer(config, time.clock());
    // Eight chunks of 512 KiB are 4 MiB, of which at 9600 baud with the clock at rest nothing is
    // worked off. At most 1 MiB may be kept.
    const QByteArray chunk(1 << 19, 'A');
    for (int i = 0; i < 8; ++i)
        printer.receive(chunk);
    QVERIFY(printer.inputBacklog() <= (1 << 20));
    QVERIFY(printer.inputBacklog() > 0);
}

void TestVirtualPrinter::unreadOutputHoldsInput()
{
    // 30000 requests owe 90000 reply bytes: more than the printer sends
    // before the host reads, so it stops working through its input.
    VirtualPrinter printer(unseeded());
    QByteArray requests;
    for (int i = 0; i < 30000; ++i)
        requests += counterRequest(50);
    printer.receive(requests);
    QVERIFY(printer.inputBacklog() > 0);
    // Part of the input has been worked through, so the printer stopped at a limit and did not
    // refuse the whole.
    QVERIFY(printer.inputBacklog() < requests.size());

    QByteArray replies;
    // Each call frees room for output and lets the printer go on with its input, so the loop ends
    // only when both are used up.
    for (QByteArray chunk = printer.takeOutput(); !chunk.isEmpty(); chunk = printer.takeOutput())
        replies += chunk;
    QCOMPARE(replies, reply(0).repeated(30000)); // once read, nothing was lost
    QCOMPARE(printer.inputBacklog(), 0);
}

void TestVirtualPrinter::stateRoundTrip()
{
    QTemporaryDir dir;
    VirtualPrinterConfig config;
    config.stateFile = dir.filePath("printer/counters.ini"); // its folder is made too
    {
        // Ends with this scope. The lock goes back then, and the second printer needs it to take
        // the file.
        VirtualPrinter printer(config);
        QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Taken);
        printer.receive(QByteArray("AB\x0a") + resetRequest(20));
    }
    QVERIFY(QFile::exists(config.stateFile));
    // Written in one piece, and the lock given back: nothing else is left beside it.
    QCOMPARE(QDir(dir.filePath("printer")).entryList(QDir::Files), QStringList{"counters.ini"});

    VirtualPrinter again(config);
    QCOMPARE(again.claimState(0), VirtualPrinter::StateClaim::Taken);
    QCOMPARE(again.stateError(), QString());
    QCOMPARE(valueOf(again, 41), kSeedRollCharacters + 2);
    QCOMPARE(valueOf(again, 169), kSeedLifeTimeRollCharacters + 2);
    // The reset comes after the line, so the resettable feeds are at 0, while the life-time feeds
    // below keep the line: one more than the seed.
    QCOMPARE(valueOf(again, 20), 0u);
    QCOMPARE(valueOf(again, 148), kSeedLifeTimeRollFeeds + 1);
    QCOMPARE(valueOf(again, 70), kSeedHours);
}

void TestVirtualPrinter::stateWrittenAtCut()
{
    QTemporaryDir dir;
    VirtualPrinterConfig config;
    config.stateFile = dir.filePath("counters.ini");
    VirtualPrinter printer(config);
    QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Taken);
    // The cut is what writes the file. No saveState() is called and the printer stays alive until
    // the end of the test.
    printer.receive(QByteArray("A\x0a") + QByteArray::fromHex("1d564100"));

    // Read while the printer still runs, as after a crash of the sim.
    QFile file(config.stateFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    const auto state = decodeVirtualPrinterState(file.readAll(), &error);
    QVERIFY2(state, qPrintable(error));
    QCOMPARE(state->counters.value(50), kSeedCuts + 1);
    QCOMPARE(state->counters.value(20), kSeedRollFeeds + 1);
}

void TestVirtualPrinter::stateKeepsPartHours()
{
    QTemporaryDir dir;
    VirtualPrinterConfig config = unseeded();
    config.stateFile = dir.filePath("counters.ini");
    FakeClock time;
    {
        VirtualPrinter printer(config, time.clock());
        QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Taken);
        // One hour shows and 30 minutes are left over, which the counter values alone could not
        // store.
        time.now = 90min;
        printer.advance();
        QCOMPARE(valueOf(printer, 70), 1u);
    }
    time.now = 0ms;
    VirtualPrinter again(config, time.clock());
    QCOMPARE(again.claimState(0), VirtualPrinter::StateClaim::Taken);
    QCOMPARE(valueOf(again, 70), 1u);
    // 30 stored minutes and 30 new ones make the second hour, though the second printer's own
    // clock has run for half an hour only.
    time.now = 30min;
    again.advance();
    QCOMPARE(valueOf(again, 70), 2u);
    QCOMPARE(valueOf(again, 198), 2u);
}

void TestVirtualPrinter::storedHoursAreNotTakenBack()
{
    // Exactly one hour stored, read back on a clock that moves on between
    // the printer's last step and the reading of the file: one hour, not
    // 0.999 shown as 0.
    QTemporaryDir dir;
    VirtualPrinterConfig config = unseeded();
    config.stateFile = dir.filePath("counters.ini");
    FakeClock time;
    {
        VirtualPrinter printer(config, time.clock());
        QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Taken);
        time.now = 60min;
        printer.advance();
    }
    qint64 ticking = 0;
    // Every reading of the clock moves it on by one microsecond, so no two steps of the start see
    // the same time.
    VirtualPrinter again(config, [&ticking] { return ticking++; });
    QCOMPARE(again.claimState(0), VirtualPrinter::StateClaim::Taken);
    QCOMPARE(valueOf(again, 70), 1u);
    QCOMPARE(valueOf(again, 198), 1u);
}

// "file" rows put the content at the path itself. The other kinds put something else there, and
// the content goes to the file that must stay untouched.
void TestVirtualPrinter::refusedStateFile_data()
{
    QTest::addColumn<QString>("kind"); // what stands at the state file's path
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    const auto content = [](const char *name, const QByteArray &bytes) {
        QTest::newRow(name) << "file" << bytes << "is not a state file";
    };
    content("empty", QByteArray());
    content("not key=value", "version=1\nhello\n");
    content("unknown key", "version=1\ncolour=red\n");
    content("not a number", "version=1\ncounter.41=many\n");
    content("negative", "version=1\ncounter.41=-5\n");
    // One more than 32 bits can hold. The file is refused as a whole rather than loaded with the
    // value cut down to 0.
    content("beyond 32 bits", "version=1\ncounter.41=4294967296\n");
    content("no version", "counter.41=5\n");
    content("other version", "version=2\ncounter.41=5\n");
    content("binary", QByteArray::fromHex("00ff13fe5f0a0d"));
    content("someone's notes", "Call the printer engineer on Monday.\n");
    // The first line is valid, so the refusal is due to the size, 70010 bytes, and not to the
    // version.
    QTest::newRow("too large for a state file")
        << "file" << QByteArray("version=1\n") + QByteArray(70000, ';') << "too large";
    QTest::newRow("symbolic link to a user's file")
        << "symlink" << QByteArray("my notes\n") << "symbolic link";
    QTest::newRow("symbolic link to a state file")
        << "symlink" << QByteArray("version=1\ncounter.41=5\n") << "symbolic link";
    QTest::newRow("dangling symbolic link") << "dangling" << QByteArray() << "symbolic link";
    QTest::newRow("folder") << "folder" << QByteArray() << "is a folder";
    QTest::newRow("named pipe") << "fifo" << QByteArray() << "not a regular file";
    QTest::newRow("a file where its folder should be")
        << "file in folder's place" << QByteArray("my notes\n") << "cannot be";
    // 300 letters are beyond the 255 bytes that common Linux file systems allow in one name.
    QTest::newRow("name too long") << "long name" << QByteArray() << "too long";
}

void TestVirtualPrinter::refusedStateFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QString path = dir.filePath("counters.ini");
    QString watched = path; // the user's file that must stay as it was
    if (kind == u"file") {
        QVERIFY(write(path, content));
    } else if (kind == u"symlink") {
        watched = dir.filePath("notes.txt");
        QVERIFY(write(watched, content));
        QVERIFY(QFile::link(watched, path));
    } else if (kind == u"dangling") {
        watched = dir.filePath("not-yet");
        QVERIFY(QFile::link(watched, path));
    } else if (kind == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir("counters.ini"));
    } else if (kind == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        watched.clear(); // reading it would wait for a writer
    } else if (kind == u"file in folder's place") {
        watched = dir.filePath("notes");
        QVERIFY(write(watched, content));
        path = dir.filePath("notes/counters.ini");
    } else if (kind == u"long name") {
        path = dir.filePath(QString(300, u'c'));
        watched.clear();
    }
    // Taken before the printer starts. It stays empty when there is nothing to read: a folder, a
    // dangling link's target, or a path that is not watched.
    const QByteArray before = [&] {
        QFile file(watched);
        return !watched.isEmpty() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    {
        VirtualPrinterConfig config;
        config.stateFile = path;
        VirtualPrinter printer(config);
        QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Failed);
        QVERIFY2(printer.stateError().contains(path), qPrintable(printer.stateError()));
        QVERIFY2(printer.stateError().contains(reason), qPrintable(printer.stateError()));
        QVERIFY(!printer.holdsState());
        // A reset and a cut both try to save. On a printer without its file they must count as
        // failed and write nothing.
        printer.receive(resetRequest(41) + QByteArray::fromHex("1d5600"));
        QVERIFY(!printer.saveState()); // not held: never written
        QVERIFY(printer.failedSaves() >= 1);
    }
    // Read after the printer is gone, so that a write on the way out would show as well. For the
    // dangling link the file must still not exist; had the printer made it, its content would
    // differ from the empty "before".
    QFile file(watched);
    if (!watched.isEmpty() && file.open(QIODevice::ReadOnly))
        QCOMPARE(file.readAll(), before);
    QFileInfo info(path);
    QCOMPARE(info.isSymLink(), kind == u"symlink" || kind == u"dangling");
    QCOMPARE(info.isDir(), kind == u"folder");
    // A refused claim leaves no lock behind, which would keep the next one out.
    QVERIFY(!QFileInfo::exists(path + ".lock"));
}

void TestVirtualPrinter::missingStateFile_data()
{
    QTest::addColumn<bool>("seed");
    QTest::newRow("seeded") << true;
    QTest::newRow("not seeded") << false;
}

void TestVirtualPrinter::missingStateFile()
{
    QFETCH(bool, seed);
    QTemporaryDir dir;
    VirtualPrinterConfig config;
    config.stateFile = dir.filePath("new.ini");
    config.seedCounters = seed;
    VirtualPrinter printer(config);
    // A missing file is no error: the claim succeeds and the counters start from the
    // configuration.
    QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Taken);
    QCOMPARE(printer.stateError(), QString());
    QCOMPARE(valueOf(printer, 41), seed ? kSeedRollCharacters : 0u);
    QCOMPARE(valueOf(printer, 198), seed ? 5870u : 0u);
    if (seed) {
        for (const int code : {10, 11, 20, 21, 40, 41, 50, 60, 70}) {
            QVERIFY(valueOf(printer, code) > 0);
            // A life-time count can never be below its resettable twin, as both count the same
            // events and one is never cleared.
            QVERIFY(valueOf(printer, code + 128) >= valueOf(printer, code));
        }
    }
}

void TestVirtualPrinter::stateFileHeldByOneHost()
{
    QTemporaryDir dir;
    VirtualPrinterConfig config;
    config.stateFile = dir.filePath("counters.ini");
    VirtualPrinter first(config);
    VirtualPrinter second(config);
    QCOMPARE(first.claimState(0), VirtualPrinter::StateClaim::Taken);
    first.receive(resetRequest(41));

    // Two printers in one process compete just as two processes would. The message names the
    // holder by its process number, which here is the test's own.
    QCOMPARE(second.claimState(50), VirtualPrinter::StateClaim::Busy);
    QVERIFY2(second.stateError().contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(second.stateError()));
    QVERIFY(second.stateError().contains(config.stateFile));
    QCOMPARE(valueOf(second, 41), kSeedRollCharacters); // nothing loaded while held

    // Lets go while the object lives on. The second printer then reads the first one's reset from
    // the file, and the first is the one kept out.
    first.releaseState();
    QVERIFY(!first.holdsState());
    QCOMPARE(second.claimState(0), VirtualPrinter::StateClaim::Taken);
    QCOMPARE(valueOf(second, 41), 0u); // the first one's reset
    QCOMPARE(first.claimState(0), VirtualPrinter::StateClaim::Busy);
}

void TestVirtualPrinter::failedSaveIsCounted()
{
    QTemporaryDir dir;
    VirtualPrinterConfig config;
    config.stateFile = dir.filePath("counters.ini");
    VirtualPrinter printer(config);
    QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Taken);
    // Makes sure that the file exists, as a claim alone does not create it and the removal below
    // would fail.
    QVERIFY(printer.saveState());
    // Something else takes the file's place while the printer holds it.
    QVERIFY(QFile::remove(config.stateFile));
    QVERIFY(QDir(dir.path()).mkdir("counters.ini"));

    printer.receive(QByteArray("A\x0a") + QByteArray::fromHex("1d5600"));
    // The cut tries to save once and fails, since a file cannot replace a folder. Printing goes on
    // regardless.
    QCOMPARE(printer.failedSaves(), 1);
    QVERIFY(printer.stateError().contains(config.stateFile));
    printer.receive(resetRequest(41));
    QCOMPARE(printer.failedSaves(), 2);
    QCOMPARE(valueOf(printer, 41), 0u); // the printer itself did reset
    QVERIFY(QFileInfo(config.stateFile).isDir());

    QVERIFY(QDir(dir.path()).rmdir("counters.ini"));
    // With the folder gone the next save works and clears the error text. The count of failures
    // stays, as a record of the whole run.
    QVERIFY(printer.saveState());
    QCOMPARE(printer.stateError(), QString());
    QCOMPARE(printer.failedSaves(), 2);
}

void TestVirtualPrinter::leftoverSavesRemoved_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("removed");

    // The rows need real content, because a file is removed only when both its name and its
    // content fit a save. A valid state under the user's own name stays, and so do notes under a
    // temporary name.
    const QByteArray state = encodeVirtualPrinterState({});
    // Left by saves killed before their rename: empty, part written, whole.
    QTest::newRow("killed save, empty")
        << "counters.ini.odomira-tmp-AbCdEf" << QByteArray() << true;
    // A beginning of a valid state, as a save stopped half way would leave it. It need not be
    // readable as a state to be removed.
    QTest::newRow("killed save, part written")
        << "counters.ini.odomira-tmp-q1W2e3" << state.first(20) << true;
    QTest::newRow("killed save, whole") << "counters.ini.odomira-tmp-ZZZZZZ" << state << true;
    // The user's own copies of the state file: six letters or digits after
    // the name, as the temporary files once had, but the user's all the same.
    for (const char *name : {"counters.ini.backup", "counters.ini.before", "counters.ini.2026ab",
                             "counters.ini.copy01"})
        QTest::newRow(name) << QString::fromLatin1(name) << state << false;
    QTest::newRow("user's copy with a longer suffix")
        << "counters.ini.backup.txt" << state << false;
    QTest::newRow("user's notes under a temporary name")
        << "counters.ini.odomira-tmp-AbCdEf" << QByteArray("Call the engineer.\n") << false;
    // Five characters where the temporary names have six.
    QTest::newRow("random part too short") << "counters.ini.odomira-tmp-AbCdE" << state << false;
    QTest::newRow("random part not mkstemp's")
        << "counters.ini.odomira-tmp-Ab_dE!" << state << false;
    QTest::newRow("another file's temporary file")
        << "other.ini.odomira-tmp-AbCdEf" << state << false;
}

// Only what a save of this state file can have left is removed, at any
// number of saves.
void TestVirtualPrinter::leftoverSavesRemoved()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFETCH(bool, removed);

    QTemporaryDir dir;
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();

    VirtualPrinterConfig config;
    config.stateFile = dir.filePath("counters.ini");
    VirtualPrinter printer(config);
    QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Taken);
    // Saving more than once shows that the user's files also survive later saves, and that the
    // saves leave nothing of their own.
    for (int save = 0; save < 3; ++save)
        QVERIFY(printer.saveState());
    // The printer is still alive and holds its lock, so the lock file belongs in the list.
    QStringList expected = {"counters.ini", "counters.ini.lock"};
    if (!removed)
        expected << name;
    expected.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), expected);
    if (!removed) {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), text);
    }
}

void TestVirtualPrinter::gettersHaveNoSideEffects()
{
    QTemporaryDir dir;
    VirtualPrinterConfig config;
    config.stateFile = dir.filePath("counters.ini");
    config.baud = 1000;
    FakeClock time;
    VirtualPrinter printer(config, time.clock());
    QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Taken);
    // Five bytes at 10 ms each. At 1000 ms they have long arrived, but no call has made the
    // printer work through them.
    printer.receive(QByteArray("A\x0a") + QByteArray::fromHex("1d5600")); // in by 50 ms
    time.now = 1000ms;

    // Only const members can be called through this reference, so the checks up to advance()
    // cannot move the printer on.
    const VirtualPrinter &reader = printer;
    QCOMPARE(valueOf(reader, 50), kSeedCuts);
    QVERIFY(reader.receiptLines().isEmpty());
    QCOMPARE(reader.cuts(), 0);
    QCOMPARE(reader.inputBacklog(), 5);
    QVERIFY(!QFile::exists(config.stateFile)); // the cut, which saves, has not run

    printer.advance();
    QCOMPARE(valueOf(reader, 50), kSeedCuts + 1);
    QCOMPARE(reader.cuts(), 1);
    QCOMPARE(reader.inputBacklog(), 0);
    QVERIFY(QFile::exists(config.stateFile));
}

namespace {

// The paper status request goes along as an end mark: its 00 comes back even when the item itself
// gets no answer.
QByteArray idRequest(int item)
{
    return QByteArray::fromHex("1d49") + char(item) + kPaperStatusRequest;
}

// The same frame as a counter reply, 5f to 00, with text in place of digits. A NUL within the text
// would end it early, which is why the query parser refuses one.
QByteArray idReply(const QByteArray &text)
{
    return '\x5f' + text + '\0';
}

} // namespace

void TestVirtualPrinter::printerId_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<int>>("atMs");
    QTest::addColumn<QByteArrayList>("expected");

    const QByteArray marker = QByteArray::fromHex("00");
    // The printer's answer to the status request that ends each idRequest().
    QTest::newRow("the defaults name the simulator")
        << "" << idRequest(66) + idRequest(67) + idRequest(65) + idRequest(68) << QList<int>{0}
        << QByteArrayList{idReply("Odomira") + marker + idReply("Virtual Printer") + marker +
                          idReply("1.0") + marker + idReply("VP0000001") + marker};
    // The literal is split after c3 b8 because the next letters, b and e, are hex digits and would
    // be read as part of the escape.
    QTest::newRow("configured, in UTF-8 as given")
        << "maker=Acme%20K%C3%B8benhavn&serial=S-1" << idRequest(66) + idRequest(68)
        << QList<int>{0}
        << QByteArrayList{idReply("Acme K\xc3\xb8"
                                  "benhavn") +
                          marker + idReply("S-1") + marker};
    QTest::newRow("an empty serial is an item the model lacks")
        << "serial=" << idRequest(68) << QList<int>{0} << QByteArrayList{marker};
    QTest::newRow("model type or region is not kept")
        << "" << idRequest(69) << QList<int>{0} << QByteArrayList{marker};
    // The selector may be a number or an ASCII digit, 02 or 31. Each of the two gives one bare
    // byte without the 5f frame.
    QTest::newRow("one-byte IDs") << "cutter=false" << QByteArray::fromHex("1d4902 1d4931")
                                  << QList<int>{0} << QByteArrayList{QByteArray::fromHex("00 20")};
    QTest::newRow("silent answers nothing in sequence")
        << "fault=silent" << idRequest(66) << QList<int>{0, 10000} << QByteArrayList{{}, {}};
    QTest::newRow("in sequence behind a late counter reply")
        << "fault=late&late_ms=300" << counterRequest(50) + idRequest(66) << QList<int>{299, 300}
        << QByteArrayList{{}, reply(kSeedCuts) + idReply("Odomira") + marker};
}

void TestVirtualPrinter::printerId()
{
    QFETCH(QString, model);
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, atMs);
    QFETCH(QByteArrayList, expected);

    FakeClock time;
    VirtualPrinter printer(configFrom(model), time.clock());
    printer.receive(request);
    for (qsizetype i = 0; i < atMs.size(); ++i) {
        time.now = milliseconds(atMs[i]);
        QCOMPARE(printer.takeOutput().toHex(' '), expected[i].toHex(' '));
    }
}

void TestVirtualPrinter::identityKeptInTheStateFile()
{
    // The file's items stand where the configuration names none; the
    // configuration's win; the next save keeps them all.
    QTemporaryDir dir;
    const QString path = dir.filePath("counters.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The blanks around the first = are accepted and are gone after the next save. An empty maker
    // is a setting too: the item is then lacking, and the default does not take its place.
    file.write("version=1\nserial = FROM-FILE\nmaker=\nmodel=Old\n");
    file.close();

    VirtualPrinterConfig config = configFrom(QStringLiteral("model=New"));
    config.stateFile = path;
    {
        VirtualPrinter printer(config);
        QCOMPARE(printer.claimState(0), VirtualPrinter::StateClaim::Taken);
        printer.receive(idRequest(66) + idRequest(67) + idRequest(68));
        // For the maker only the end mark comes back. The model is the query's, not the file's,
        // and the serial is the file's.
        QCOMPARE(printer.takeOutput().toHex(' '),
                 (QByteArray::fromHex("00") + idReply("New") + QByteArray::fromHex("00") +
                  idReply("FROM-FILE") + QByteArray::fromHex("00"))
                     .toHex(' '));
        QVERIFY(printer.saveState());
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // The line break in front ties each match to the start of a line. The firmware was named
    // neither in the file nor in the query, and the default is written out.
    for (const char *line :
         {"\nserial=FROM-FILE\n", "\nmaker=\n", "\nmodel=New\n", "\nfirmware=1.0\n"})
        QVERIFY2(saved.contains(line), saved.constData());
}

// An empty counters column stands for a query that does not limit the counters, and the test then
// expects no list at all.
void TestVirtualPrinter::fromQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("stateFile");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QList<int>>("counters"); // empty: all of them
    QTest::addColumn<bool>("cutter");
    QTest::addColumn<bool>("seed");

    QTest::newRow("defaults") << ""
                              << "" << int(VirtualFault::None) << 3000 << 0 << QList<int>() << true
                              << true;
    // The blank after "20," must be allowed, as in a list written by hand.
    QTest::newRow("everything")
        << "state=/tmp/p/c.ini&fault=late&late_ms=250&baud=9600&counters=20, "
           "21,41&cutter=false&seed=false"
        << "/tmp/p/c.ini" << int(VirtualFault::LateReply) << 250 << 9600 << QList<int>{20, 21, 41}
        << false << false;
    // %26 is an & that belongs to the path. It may be decoded only after the query has been split
    // into its keys.
    QTest::newRow("percent-encoded path")
        << "state=/tmp/a%26b.ini"
        << "/tmp/a&b.ini" << int(VirtualFault::None) << 3000 << 0 << QList<int>() << true << true;
    QTest::newRow("names in any case")
        << "fault=XOFF&cutter=TRUE"
        << "" << int(VirtualFault::XoffInsideReply) << 3000 << 0 << QList<int>() << true << true;
    QTest::newRow("flags as the device file spells them")
        << "cutter=no&seed=Off"
        << "" << int(VirtualFault::None) << 3000 << 0 << QList<int>() << false << false;
    // Every name the query accepts for a fault, with the value it stands for. A new fault needs an
    // entry here to be covered.
    const QList<std::pair<const char *, VirtualFault>> names = {
        {"none", VirtualFault::None},
        {"noreply", VirtualFault::NoReply},
        {"garbage", VirtualFault::Garbage},
        {"noterminator", VirtualFault::NoTerminator},
        {"oversized", VirtualFault::OversizedReply},
        {"late", VirtualFault::LateReply},
        {"drop", VirtualFault::DropConnection},
        {"status", VirtualFault::StatusBeforeReply},
        {"xoff", VirtualFault::XoffInsideReply},
        {"silent", VirtualFault::Silent},
        {"late_once", VirtualFault::LateOnce},
        {"paper_out", VirtualFault::PaperOut},
        {"paper_low", VirtualFault::PaperLow},
        {"cover_open", VirtualFault::CoverOpen},
        {"paper_runs_low", VirtualFault::PaperRunsLow},
        {"cover_opens", VirtualFault::CoverOpens},
    };
    for (const auto &[name, fault] : names)
        QTest::addRow("fault %s", name) << QStringLiteral("fault=%1").arg(name) << "" << int(fault)
                                        << 3000 << 0 << QList<int>() << true << true;
}

void TestVirtualPrinter::fromQuery()
{
    QFETCH(QString, query);
    QFETCH(QString, stateFile);
    QFETCH(int, fault);
    QFETCH(int, lateMs);
    QFETCH(int, baud);
    QFETCH(QList<int>, counters);
    QFETCH(bool, cutter);
    QFETCH(bool, seed);

    QString error;
    const auto config = VirtualPrinterConfig::fromQuery(QUrlQuery(query), &error);
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->stateFile, stateFile);
    QCOMPARE(int(config->fault), fault);
    QCOMPARE(config->lateReplyMs, lateMs);
    QCOMPARE(config->baud, baud);
    // Keeps "no list" apart from an empty list, which value_or() below would make look the same.
    QCOMPARE(config->counters.has_value(), !counters.isEmpty());
    QCOMPARE(config->counters.value_or(QList<int32_t>()),
             QList<int32_t>(counters.begin(), counters.end()));
    QCOMPARE(config->cutter, cutter);
    QCOMPARE(config->seedCounters, seed);
    QCOMPARE(virtualFaultName(config->fault), virtualFaultName(VirtualFault(fault)));
}

void TestVirtualPrinter::fromQueryRejects_data()
{
    // "named" is a piece of text the error must contain, so that the user learns which key or
    // value was refused.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("named");

    QTest::newRow("unknown key") << "colour=red"
                                 << "colour";
    QTest::newRow("unknown fault") << "fault=smoke"
                                   << "smoke";
    QTest::newRow("negative late_ms") << "late_ms=-5"
                                      << "late_ms";
    QTest::newRow("late_ms not a number") << "late_ms=soon"
                                          << "late_ms";
    // One millisecond over the limit of 3600000.
    QTest::newRow("late_ms beyond an hour") << "late_ms=3600001"
                                            << "late_ms";
    QTest::newRow("baud not a number") << "baud=fast"
                                       << "baud";
    QTest::newRow("baud with sign") << "baud=+9600"
                                    << "baud";
    // Only resettable numbers may be listed; 148 comes along with 20 by itself.
    QTest::newRow("life-time counter listed") << "counters=20,148"
                                              << "counters";
    QTest::newRow("unknown counter listed") << "counters=20,99"
                                            << "counters";
    QTest::newRow("empty counter list") << "counters="
                                        << "counters";
    QTest::newRow("empty counter item") << "counters=20,,21"
                                        << "counters";
    QTest::newRow("cutter not a flag") << "cutter=maybe"
                                       << "cutter";
    QTest::newRow("seed not a flag") << "seed=2"
                                     << "seed";
    QTest::newRow("empty state path") << "state="
                                      << "state";
    // Refused rather than settled by taking the first or the last of the two.
    QTest::newRow("key given twice") << "baud=1200&baud=2400"
                                     << "baud";
    QTest::newRow("NUL in the state path") << "state=/tmp/a%00b.ini"
                                           << "U+0000";
    QTest::newRow("line break in the state path") << "state=/tmp/a%0Ab.ini"
                                                  << "U+000a";
    QTest::newRow("line break in an identity item") << "serial=A%0AB"
                                                    << "serial";
    QTest::newRow("NUL in an identity item, which would end its reply") << "maker=A%00B"
                                                                        << "maker";
}

void TestVirtualPrinter::fromQueryRejects()
{
    QFETCH(QString, query);
    QFETCH(QString, named);

    QString error;
    QVERIFY(!VirtualPrinterConfig::fromQuery(QUrlQuery(query), &error));
    QVERIFY2(error.contains(named), qPrintable(error));
    // The caller may pass no place for the error text, and the refusal must not depend on it.
    QVERIFY(!VirtualPrinterConfig::fromQuery(QUrlQuery(query), nullptr)); // no error text wanted
}

void TestVirtualPrinter::idleCloseOption_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("ms"); // -1: refused

    // A null string stands for a query without the option, unlike the empty one in the last row,
    // which is an option given without a value and refused.
    QTest::newRow("default never") << QString() << 0;
    QTest::newRow("never") << "0" << 0;
    QTest::newRow("whole seconds") << "30" << 30000;
    QTest::newRow("fraction") << "0.25" << 250;
    // Must come out exact. 1.005 has no exact binary form, and times 1000 in a double it lies just
    // under 1005, so cutting off the fraction would give 1004.
    QTest::newRow("milliseconds") << "1.005" << 1005;
    QTest::newRow("a day") << "86400" << 86400000;
    QTest::newRow("beyond a day") << "86400.001" << -1;
    QTest::newRow("negative") << "-1" << -1;
    // A tenth of a millisecond cannot be kept. It is refused rather than rounded to 0, which would
    // mean never.
    QTest::newRow("too fine") << "0.0001" << -1;
    QTest::newRow("bare point") << "1." << -1;
    QTest::newRow("leading point") << ".5" << -1;
    QTest::newRow("words") << "soon" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestVirtualPrinter::idleCloseOption()
{
    QFETCH(QString, value);
    QFETCH(int, ms);

    QString error;
    const auto config = VirtualPrinterConfig::fromQuery(
        QUrlQuery(value.isNull() ? QString() : "idle_close=" + value), &error);
    if (ms < 0) {
        QVERIFY(!config);
        QVERIFY2(error.contains("idle_close"), qPrintable(error));
        return;
    }
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->idleCloseMs, ms);
}

// Blanks around a word and the case of its letters do not matter, but the word must be whole: "y"
// and "yess" are no booleans, and neither is the number 2.
void TestVirtualPrinter::booleanSpellings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value"); // -1: not a boolean

    QTest::newRow("true") << "true" << 1;
    QTest::newRow("yes, any case") << "YeS" << 1;
    QTest::newRow("on, with blanks") << " on " << 1;
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("false") << "FALSE" << 0;
    QTest::newRow("no") << "no" << 0;
    QTest::newRow("off") << "Off" << 0;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("prefix") << "y" << -1;
    QTest::newRow("longer") << "yess" << -1;
    QTest::newRow("other number") << "2" << -1;
    QTest::newRow("two words") << "no no" << -1;
}

void TestVirtualPrinter::booleanSpellings()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    const auto parsed = parseBoolean(text);
    // Whether there is a value is checked first, so that a text that is no boolean cannot pass as
    // false.
    QCOMPARE(parsed.has_value(), value >= 0);
    if (parsed)
        QCOMPARE(int(*parsed), value);
}

// Runs the slots under a core application, without a display. The generated file below it is
// included because a class with Q_OBJECT in a .cpp file has its meta-object code compiled along
// with it.
QTEST_GUILESS_MAIN(TestVirtualPrinter)
#include "tst_virtual_printer.moc"
