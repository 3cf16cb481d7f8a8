/*
 * Checks, without a device, the bytes meant for a receipt printer and the reading of the bytes it
 * answers with. Each table-driven test has a _data function that fills named rows and a test
 * function that runs once per row and fetches its columns by name. Commands, encoded text and code
 * page conversions are compared with expected bytes as hex. The reply parser and the two scanners
 * get a stream in large pieces first and then one byte at a time, and both ways must end in the
 * same result. Small helpers flatten a scanner's state into one line of text, so that a single
 * comparison covers all of it.
 */
#include "code_page_437.h"
#include "counter_reply_parser.h"
#include "identity_scanner.h"
#include "print_encoder.h"
#include "printer_commands.h"
#include "printer_condition.h"
#include "printer_identity.h"
#include "reply_scanner.h"

#include <QtTest>

#include <iconv.h>

using Outcome = CounterReplyParser::Outcome;
// Lets an Outcome be a column of a test table, which addColumn and QFETCH in the reply parser test
// rely on. The macro has to stand at global scope, so it cannot move into the namespace below.
Q_DECLARE_METATYPE(CounterReplyParser::Outcome)

namespace {

// Takes bytes in groups spaced to suit the reader. Other characters that are no hex digits are
// dropped just as silently, so a mistyped letter gives a shorter array and no error.
QByteArray hex(const char *bytes)
{
    return QByteArray::fromHex(bytes); // blanks are skipped
}

// Starts the escape sequences in the encoder rows. Digits and lower-case letters may follow, and a
// capital letter closes the sequence: in E + "50fP" the P does.
const QString E = QStringLiteral("\x1b|");

// The title line of the counter report, exactly as the report sends it.
const QString kTitleLine = E + "3C" + E + "cA" + "Resettable Counters\r\n\r\n";
// Alignment goes out before size, ahead of the text. Both are undone right after the first 0a,
// because attributes last for one line; the second line end of the title is therefore a bare 0a.
const QByteArray kTitleBytes =
    hex("1b6101 1b2110") + "Resettable Counters" + hex("0a 1b2100 1b6100 0a");

} // namespace

// Qt Test finds the private slots through the meta-object, so Q_OBJECT and the moc include at the
// end of the file are both needed. The class has no fields: each test builds the parser, scanner
// or encoder it needs, and no test depends on another having run.
class TestDeviceBytes : public QObject
{
    Q_OBJECT

private slots:
    void counterCommands_data();
    void counterCommands();
    void statusBytes_data();
    void statusBytes();

    void replyParser_data();
    void replyParser();
    void replyParserHoldsItsOutcomeUntilReset();
    void replyScanner_data();
    void replyScanner();

    void identityScanner_data();
    void identityScanner();
    void identityText_data();
    void identityText();
    void condition_data();
    void condition();

    void encode_data();
    void encode();
    void resetForgetsTheLineInProgress();

    void codePage437_data();
    void codePage437();
    void codePage437MatchesTheSystemCharset();
};

// The commands are built while the table is filled; the test function only compares. A number that
// cannot be sent gives an empty array, not a truncated command.
void TestDeviceBytes::counterCommands_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("bytes");

    using namespace PrinterCommands;
    QTest::newRow("initialize") << initialize() << hex("1b40");
    QTest::newRow("transmit 20") << transmitCounter(20) << hex("1d6732 00 1400");
    QTest::newRow("transmit 198") << transmitCounter(198) << hex("1d6732 00 c600");
    // The counter number travels as two bytes, low byte first: 300 = 1 * 256 + 44, so 2c 01. The
    // rows with 20 and 198 would pass even if the high byte were always zero.
    QTest::newRow("transmit 300 needs nH") << transmitCounter(300) << hex("1d6732 00 2c01");
    QTest::newRow("transmit 0") << transmitCounter(0) << hex("1d6732 00 0000");
    QTest::newRow("transmit highest") << transmitCounter(65535) << hex("1d6732 00 ffff");
    // 65535 is the most two bytes can hold. Cut to 16 bits, 65536 would address counter 0 instead.
    QTest::newRow("transmit 65536 not addressable") << transmitCounter(65536) << QByteArray();
    QTest::newRow("transmit negative") << transmitCounter(-1) << QByteArray();
    QTest::newRow("reset 70") << resetCounter(70) << hex("1d6730 00 4600");
    QTest::newRow("reset 256") << resetCounter(256) << hex("1d6730 00 0001");
    // A reset changes the device, so a bad number must not wrap round to some other counter.
    QTest::newRow("reset negative") << resetCounter(-20) << QByteArray();
    QTest::newRow("printer status") << realTimeStatus(kPrinterStatus) << hex("1004 01");
    QTest::newRow("off-line cause") << realTimeStatus(kOfflineCauseStatus) << hex("1004 02");
    QTest::newRow("paper sensor") << realTimeStatus(kPaperSensorStatus) << hex("1004 04");
    QTest::newRow("status 0 unknown") << realTimeStatus(0) << QByteArray();
    QTest::newRow("status 5 unknown") << realTimeStatus(5) << QByteArray();
    QTest::newRow("transmit paper status") << transmitPaperStatus() << hex("1d72 01");
}

void TestDeviceBytes::counterCommands()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, bytes);
    // Compared as spaced hex so that a failure prints readable bytes, not control characters.
    QCOMPARE(command.toHex(' '), bytes.toHex(' '));
}

// The three predicates are asked about the same byte independently. A status byte has bits 1 and 4
// set and bits 0 and 7 clear: 12 is 0001 0010, and 7e still qualifies because its other bits are
// free.
void TestDeviceBytes::statusBytes_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<bool>("isStatus");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("isMarker"); // an answer to 1D 72 n

    QTest::newRow("on line, nothing wrong") << 0x12 << true << false << false;
    QTest::newRow("off line") << 0x1a << true << true << false;
    QTest::newRow("all free bits set") << 0x7e << true << true << false;
    QTest::newRow("XON") << 0x11 << false << false << false;
    QTest::newRow("XOFF") << 0x13 << false << false << false;
    // The off-line test looks at bit 3 alone, and 5f has it set. Its answer means something only
    // after the byte is known to be a status byte.
    QTest::newRow("reply header") << 0x5f << false << true << false;
    QTest::newRow("bit 7 set") << 0x92 << false << false << false;
    QTest::newRow("bit 1 clear") << 0x10 << false << false << false;
    // Bit 4 keeps the two kinds apart: a status byte has it set, a marker has it clear. Markers
    // carry their paper state in the low four bits, as 03 and 0c below show.
    QTest::newRow("bit 4 clear") << 0x02 << false << false << true;
    QTest::newRow("paper present") << 0x00 << false << false << true;
    QTest::newRow("paper near end") << 0x03 << false << false << true;
    QTest::newRow("paper end (bit 3 means off line only in a status byte)")
        << 0x0c << false << true << true;
    QTest::newRow("bit 5 set is no paper status") << 0x20 << false << false << false;
    QTest::newRow("bit 7 set is no paper status") << 0x80 << false << false << false;
}

void TestDeviceBytes::statusBytes()
{
    QFETCH(int, byte);
    QFETCH(bool, isStatus);
    QFETCH(bool, offline);
    QFETCH(bool, isMarker);
    QCOMPARE(PrinterCommands::isRealTimeStatusByte(static_cast<uint8_t>(byte)), isStatus);
    QCOMPARE(PrinterCommands::isOffline(static_cast<uint8_t>(byte)), offline);
    QCOMPARE(PrinterCommands::isTransmitStatusByte(static_cast<uint8_t>(byte)), isMarker);
}

// A reply is 5f, one to ten digits, then 00. Feeds before the last must all leave the parser
// wanting more, and consumedOfLastFeed counts within the last feed only.
void TestDeviceBytes::replyParser_data()
{
    QTest::addColumn<QList<QByteArray>>("feeds");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<int>("consumedOfLastFeed");
    QTest::addColumn<bool>("headerSeen");

    using Feeds = QList<QByteArray>;
    QTest::newRow("plain reply") << Feeds{hex("5f 313230 00")} << Outcome::Complete << "120" << 5
                                 << true;
    // The digits stay text, so leading zeros survive; a number would turn 007 into 7.
    QTest::newRow("leading zeros kept")
        << Feeds{hex("5f 303037 00")} << Outcome::Complete << "007" << 5 << true;
    // Ten digits are the longest reply accepted. The 12 bytes consumed are header, digits and
    // terminator.
    QTest::newRow("ten digits") << Feeds{hex("5f 34323934393637323935 00")} << Outcome::Complete
                                << "4294967295" << 12 << true;
    // Flow control bytes are left out of the digits but still count as consumed: 9 bytes for a
    // three-digit reply.
    QTest::newRow("XON and XOFF inside")
        << Feeds{hex("5f 11 31 13 32 11 30 13 00")} << Outcome::Complete << "120" << 9 << true;
    QTest::newRow("XOFF before the header")
        << Feeds{hex("13 5f 35 00")} << Outcome::Complete << "5" << 4 << true;
    QTest::newRow("status bytes before the header")
        << Feeds{hex("12 1a 16 5f 3432 00")} << Outcome::Complete << "42" << 7 << true;
    // A 00 ends a reply only once the header has been seen; before that it is skipped like other
    // noise.
    QTest::newRow("automatic status back with NULs before the header")
        << Feeds{hex("10 00 0f 00 5f 38 00")} << Outcome::Complete << "8" << 7 << true;
    QTest::newRow("split across feeds") << Feeds{hex("12 5f 31"), hex("32"), hex("30 00")}
                                        << Outcome::Complete << "120" << 2 << true;
    QTest::newRow("terminator in its own feed")
        << Feeds{hex("5f 3737"), hex("00")} << Outcome::Complete << "77" << 1 << true;
    QTest::newRow("header in its own feed")
        << Feeds{hex("5f"), hex("39 00")} << Outcome::Complete << "9" << 2 << true;
    // Consumption stops at the terminator. The four bytes of the next status and reply stay with
    // the caller, who has to feed them again after a reset.
    QTest::newRow("bytes after the reply left over")
        << Feeds{hex("5f 37 00 12 5f 38 00")} << Outcome::Complete << "7" << 3 << true;
    // The parser has no limit on what it skips before a header, unlike ReplyScanner with its flood
    // cut-off.
    QTest::newRow("a megabyte of garbage before the reply")
        << Feeds{QByteArray(1 << 20, 'A') + hex("5f 39 00")} << Outcome::Complete << "9"
        << (1 << 20) + 3 << true;
    // Digits stay empty until the terminator arrives, so a partial 123 cannot be taken for the
    // counter's value.
    QTest::newRow("missing terminator")
        << Feeds{hex("5f 313233")} << Outcome::NeedMore << "" << 4 << true;
    QTest::newRow("nothing but status")
        << Feeds{hex("12 12 00 00")} << Outcome::NeedMore << "" << 4 << false;
    QTest::newRow("nothing yet") << Feeds{QByteArray()} << Outcome::NeedMore << "" << 0 << false;
    // Fails at the eleventh digit without waiting for the terminator: header plus eleven digits
    // make 12, and the 00 is left over.
    QTest::newRow("eleven digits")
        << Feeds{hex("5f 3432393439363732393536 00")} << Outcome::Malformed << "" << 12 << true;
    // The digit count carries across feeds: ten in the first, so the first byte of the second is
    // already one too many.
    QTest::newRow("eleventh digit in a later feed")
        << Feeds{hex("5f 31323334353637383930"), hex("31 00")} << Outcome::Malformed << "" << 1
        << true;
    // The offending byte is itself consumed: 5f, 31 and 41 make 3.
    QTest::newRow("letter among the digits")
        << Feeds{hex("5f 31 41 32 00")} << Outcome::Malformed << "" << 3 << true;
    // A 5f inside a reply is an error, not a fresh start, so the 2 after it is not read as a new
    // reply.
    QTest::newRow("second header")
        << Feeds{hex("5f 31 5f 32 00")} << Outcome::Malformed << "" << 3 << true;
    // Only XON and XOFF are tolerated between header and terminator; a status byte there spoils
    // the reply.
    QTest::newRow("status byte inside the reply")
        << Feeds{hex("5f 31 12 00")} << Outcome::Malformed << "" << 3 << true;
    QTest::newRow("empty reply") << Feeds{hex("5f 00")} << Outcome::Malformed << "" << 2 << true;
    QTest::newRow("empty reply apart from XON")
        << Feeds{hex("5f 11 13 00")} << Outcome::Malformed << "" << 4 << true;
}

// Runs each row twice on one parser, first in the row's own feeds, then byte by byte.
void TestDeviceBytes::replyParser()
{
    QFETCH(QList<QByteArray>, feeds);
    QFETCH(Outcome, outcome);
    QFETCH(QString, digits);
    QFETCH(int, consumedOfLastFeed);
    QFETCH(bool, headerSeen);

    CounterReplyParser parser;
    // Starts at a value no feed can report, so a parser that forgets to set it is noticed.
    qsizetype consumed = -1;
    for (qsizetype i = 0; i + 1 < feeds.size(); ++i) {
        QCOMPARE(parser.feed(feeds[i], &consumed), Outcome::NeedMore);
        QCOMPARE(consumed, feeds[i].size());
    }
    QCOMPARE(parser.feed(feeds.last(), &consumed), outcome);
    QCOMPARE(consumed, qsizetype(consumedOfLastFeed));
    QCOMPARE(parser.digits(), digits);
    QCOMPARE(parser.headerSeen(), headerSeen);

    // However the stream is cut into reads, the reply and where it ends stay the same.
    const QByteArray stream = feeds.join();
    // Where the reply ends, counted from the start of the joined stream. For the eleventh digit in
    // a later feed the stream has 13 bytes, the last feed 2, of which 1 is consumed: 13 - 2 + 1 =
    // 12.
    const qsizetype expectedEnd = stream.size() - feeds.last().size() + consumedOfLastFeed;
    // Needed because a parser that has reached an outcome takes no more bytes until it is reset.
    parser.reset();
    Outcome byteByByte = Outcome::NeedMore;
    qsizetype taken = 0;
    // The count goes up after the feed that settles the outcome too, so taken includes the
    // deciding byte. An empty stream skips the loop and leaves NeedMore and 0, as its row expects.
    for (; taken < stream.size() && byteByByte == Outcome::NeedMore; ++taken) {
        byteByByte = parser.feed(QByteArrayView(stream).sliced(taken, 1), &consumed);
        QCOMPARE(consumed, qsizetype(1));
    }
    QCOMPARE(byteByByte, outcome);
    QCOMPARE(taken, expectedEnd);
    QCOMPARE(parser.digits(), digits);
}

void TestDeviceBytes::replyParserHoldsItsOutcomeUntilReset()
{
    CounterReplyParser parser;
    qsizetype consumed = -1;
    QCOMPARE(parser.feed(hex("5f 3132 00"), &consumed), Outcome::Complete);

    // A reply is not overwritten by whatever follows it.
    QCOMPARE(parser.feed(hex("5f 3939 00"), &consumed), Outcome::Complete);
    // Zero tells the caller that the second reply was not touched and is still the caller's to
    // deal with.
    QCOMPARE(consumed, qsizetype(0));
    QCOMPARE(parser.digits(), QString("12"));

    parser.reset();
    QVERIFY(!parser.headerSeen());
    QCOMPARE(parser.digits(), QString());
    // The consumed count is optional; a null pointer is accepted.
    QCOMPARE(parser.feed(hex("5f 3939 00"), nullptr), Outcome::Complete);
    QCOMPARE(parser.digits(), QString("99"));

    // A reply that went wrong does not leave its digits behind for the next one.
    parser.reset();
    // The 8 and the 7 had been collected when 41 spoiled the reply. Without a clean reset the next
    // result would read 876 instead of 6.
    QCOMPARE(parser.feed(hex("5f 3837 41"), &consumed), Outcome::Malformed);
    parser.reset();
    QCOMPARE(parser.feed(hex("5f 36 00"), &consumed), Outcome::Complete);
    QCOMPARE(parser.digits(), QString("6"));
}

namespace {

// Keeps the whole status back blocks a scanner hands over, in hex.
struct BlockList : StatusBackSink
{
    void statusBack(const StatusBackBlock &block) override
    {
        // Each block becomes a text entry of its own, so the list shows where one ends and the
        // next begins, and nothing refers to the block after the call.
        blocks << QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()))
                .toHex());
    }
    // ", blocks 10000f00 14000000"; empty when none came.
    QString seen() const
    {
        // Starts with a comma because it is appended straight to the line from scanned().
        return blocks.isEmpty() ? QString() : QStringLiteral(", blocks ") + blocks.join(u' ');
    }
    QStringList blocks;
};

// What a scanner saw, in one comparable line.
QString scanned(const ReplyScanner &scanner)
{
    // The reply count is asked first, since without a reply there are neither digits nor a
    // malformed flag to report.
    const QString first = scanner.replies() == 0          ? QStringLiteral("-")
                          : scanner.firstReplyMalformed() ? QStringLiteral("malformed")
                                                          : scanner.firstReplyDigits();
    // The wording must match expectScan() letter for letter. The open and flooded notes come last,
    // in this order, where expectScan() has its tail.
    return QStringLiteral("replies %1 (%2), status %3, markers %4 after %5 replies, "
                          "unexplained %6 (%7 before the marker)%8%9")
        .arg(scanner.replies())
        .arg(first)
        .arg(scanner.statusBytes())
        .arg(scanner.markers())
        .arg(scanner.repliesBeforeFirstMarker())
        .arg(scanner.unexplainedBytes())
        .arg(scanner.unexplainedBeforeFirstMarker())
        .arg(scanner.replyInProgress() ? QStringLiteral(", reply open") : QString())
        .arg(scanner.flooded() ? QStringLiteral(", flooded") : QString());
}

// Builds the line scanned() should give, with any status back blocks added through the tail. Most
// rows have no noise before a marker and no tail, hence the defaults.
QString expectScan(int replies, const QString &first, int status, int markers,
                   int repliesBeforeMarker, int unexplained, int unexplainedBeforeMarker = 0,
                   const QString &tail = {})
{
    return QStringLiteral("replies %1 (%2), status %3, markers %4 after %5 replies, "
                          "unexplained %6 (%7 before the marker)%8")
        .arg(replies)
        .arg(first)
        .arg(status)
        .arg(markers)
        .arg(repliesBeforeMarker)
        .arg(unexplained)
        .arg(unexplainedBeforeMarker)
        .arg(tail);
}

} // namespace

// A 00 has three meanings here: terminator inside a reply, data inside a status back block, marker
// anywhere else. Most rows pin down which one applies.
void TestDeviceBytes::replyScanner_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("seen");

    const auto row = [](const char *name, const QByteArray &stream, const QString &seen) {
        QTest::newRow(name) << stream << seen;
    };
    row("one reply", hex("5f 313230 00"), expectScan(1, "120", 0, 0, 0, 0));
    row("status bytes before a reply", hex("12 1a 5f 35 00"), expectScan(1, "5", 2, 0, 0, 0));
    row("two replies, the first one counts", hex("5f 31 00 5f 32 00"),
        expectScan(2, "1", 0, 0, 0, 0));

    // Automatic status back: four bytes whose last three look like markers.
    row("status back block before a reply", hex("10 00 0f 00 5f 38 00"),
        expectScan(1, "8", 0, 0, 0, 0, 0, QStringLiteral(", blocks 10000f00")));
    // A first byte of 10 claims the next three bytes, so the 0f bytes are not counted as markers
    // and the header after them is still recognised.
    row("status back block between replies", hex("5f 31 00 10 0f 0f 0f 5f 32 00"),
        expectScan(2, "1", 0, 0, 0, 0, 0, QStringLiteral(", blocks 100f0f0f")));
    // The first three 00 bytes fill the block; the fourth stands alone and is the marker.
    row("status back block, then a marker", hex("10 00 00 00 00"),
        expectScan(0, "-", 0, 1, 0, 0, 0, QStringLiteral(", blocks 10000000")));
    // The 12 breaks the block off. Nothing is handed to the sink, the bytes already gathered are
    // not called unexplained, and of the two 00 bytes only one counts as a marker.
    row("status back cut short by a status byte", hex("10 00 12 00"),
        expectScan(0, "-", 1, 1, 0, 0));
    row("status back blocks back to back", hex("14 00 00 00 10 00 00 00"),
        expectScan(0, "-", 0, 0, 0, 0, 0, QStringLiteral(", blocks 14000000 10000000")));
    // A digit 30 looks like a block's first byte: inside a reply it is none.
    row("digits inside a reply are no block", hex("5f 30 30 30 30 00"),
        expectScan(1, "0000", 0, 0, 0, 0));

    // XON and XOFF wherever they stand.
    row("XON and XOFF between replies", hex("5f 31 00 11 13 5f 32 00"),
        expectScan(2, "1", 0, 0, 0, 0));
    row("XON and XOFF before a reply", hex("13 11 13 5f 37 00"), expectScan(1, "7", 0, 0, 0, 0));
    row("XON and XOFF inside a reply", hex("5f 11 31 13 32 11 00"),
        expectScan(1, "12", 0, 0, 0, 0));
    // The XOFF takes no place in the block: 10 00 00 00 is complete only with the fifth byte.
    row("XOFF inside a status back block", hex("10 00 13 00 00 5f 39 00"),
        expectScan(1, "9", 0, 0, 0, 0, 0, QStringLiteral(", blocks 10000000")));
    // The first 00 ends the reply, the XON is dropped, and the second 00 is the marker, with one
    // reply before it.
    row("XON between a reply and its marker", hex("5f 34 00 11 00"),
        expectScan(1, "4", 0, 1, 1, 0));

    // Markers: the answer to 1D 72 01, in sequence.
    row("reply, then its marker", hex("5f 37 00 00"), expectScan(1, "7", 0, 1, 1, 0));
    row("a marker alone: no reply came first", hex("00"), expectScan(0, "-", 0, 1, 0, 0));
    row("markers for paper near end and end", hex("03 0c"), expectScan(0, "-", 0, 2, 0, 0));
    row("status overtakes a marker", hex("12 00 5f 31 00 00"), expectScan(1, "1", 1, 2, 0, 0));
    // The count of replies before the first marker is frozen at that marker. It stays 0 although a
    // reply and a second marker follow.
    row("the first marker tells what came before it", hex("00 5f 31 00 00"),
        expectScan(1, "1", 0, 2, 0, 0));
    // Neither 41 nor 80 fits a known pattern, so both are unexplained, and both came before the
    // marker.
    row("noise before the marker", hex("41 80 00"), expectScan(0, "-", 0, 1, 0, 2, 2));
    row("a 00 inside a reply ends it, no marker", hex("5f 35 00"), expectScan(1, "5", 0, 0, 0, 0));
    // The 41 closes the reply as malformed at once, so the 00 is a marker and not its terminator.
    // A malformed reply still counts as a reply.
    row("a marker after a malformed reply", hex("5f 31 41 00"),
        expectScan(1, "malformed", 0, 1, 1, 0));
    row("an unfinished reply", hex("5f 31 32"),
        expectScan(0, "-", 0, 0, 0, 0, 0, QStringLiteral(", reply open")));

    // The flood cut-off: at most 64 KiB are examined.
    row("a reply just inside 64 KiB",
        QByteArray(ReplyScanner::kFloodBytes - 3, 'A') + hex("5f 31 00"),
        expectScan(1, "1", 0, 0, 0, ReplyScanner::kFloodBytes - 3, 0));
    // The filler leaves room for two more bytes, so 5f and 31 are examined and the 00 falls just
    // outside. The reply stays open and the scanner reports the flood; one filler byte fewer, as
    // in the row above, and it completes.
    row("a reply just past 64 KiB is not looked at",
        QByteArray(ReplyScanner::kFloodBytes - 2, 'A') + hex("5f 31 00"),
        expectScan(0, "-", 0, 0, 0, ReplyScanner::kFloodBytes - 2, 0,
                   QStringLiteral(", reply open, flooded")));
}

void TestDeviceBytes::replyScanner()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, seen);

    // The scanner keeps a pointer to the list, so the list is declared first and outlives it.
    BlockList wholeBlocks;
    ReplyScanner whole(&wholeBlocks);
    whole.feed(stream);
    QCOMPARE(scanned(whole) + wholeBlocks.seen(), seen);

    // However the stream is cut into reads, the scanner sees the same.
    BlockList blocks;
    // A second scanner with its own list, so that blocks from the first pass are not counted
    // again.
    ReplyScanner byteByByte(&blocks);
    for (qsizetype i = 0; i < stream.size(); ++i)
        byteByByte.feed(QByteArrayView(stream).sliced(i, 1));
    QCOMPARE(scanned(byteByByte) + blocks.seen(), seen);
    // The byte count is not part of the scanned() line and is compared separately.
    QCOMPARE(byteByByte.bytesSeen(), whole.bytesSeen());
}

namespace {

// Each answer as "-" (no reply) or its bytes, "…" when cut; then the state.
QString scannedIdentity(const IdentityScanner &scanner)
{
    QStringList seen;
    // An empty reply adds an empty string and a missing one adds a dash, so the two stay distinct
    // in the joined line.
    for (const IdentityScanner::Answer &answer : scanner.answers())
        seen << (answer.replied ? QString::fromLatin1(answer.bytes.toHex()) +
                                      (answer.cut ? QStringLiteral("…") : QString())
                                : QStringLiteral("-"));
    if (scanner.complete())
        seen << QStringLiteral("complete");
    if (scanner.garbled())
        seen << QStringLiteral("garbled");
    if (scanner.replyInProgress())
        seen << QStringLiteral("reply open");
    return seen.join(QLatin1Char(' '));
}

} // namespace

// Each request is closed by a marker: a reply before it is the answer, no reply means the item is
// lacking. The scanner is told how many requests were made and is complete after that many
// markers.
void TestDeviceBytes::identityScanner_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("seen");

    // The lone 00 after the second answer is the third request's marker with no reply before it,
    // hence the dash.
    QTest::newRow("four answers, one item lacking")
        << hex("5f 41 00 00  5f 42 00 00  00  5f 44 00 00") << 4 << "41 42 - 44 complete";
    // The closing marker is 03 here: its paper bits do not matter, it closes the request as 00
    // would.
    QTest::newRow("status, status back and paper bits before a reply")
        << hex("12 10 00 0f 00 5f 41 00 03") << 1 << "41 complete";
    QTest::newRow("XON and XOFF dropped inside a reply")
        << hex("5f 41 11 42 13 00 00") << 1 << "4142 complete";
    // Inside a reply only 00 ends the data, unlike counter replies, where anything but digits is
    // an error.
    QTest::newRow("bytes that look like markers inside a reply are its data")
        << hex("5f 01 0c 00 00") << 1 << "010c complete";
    // The expected text begins with a blank: the empty answer, joined to the word after it.
    QTest::newRow("an empty reply is still a reply") << hex("5f 00 00") << 1 << " complete";
    // The first 80 bytes are kept and the 81st only sets the cut mark. The reply still has to run
    // to its terminator for the marker to be found.
    QTest::newRow("past 80 bytes an item is cut")
        << hex("5f") + QByteArray(81, 'M') + hex("00 00") << 1
        << QString::fromLatin1(QByteArray(80, 'M').toHex()) + "… complete";
    // After a reply the next thing due is a marker. A header there garbles the scan, and 41 is not
    // listed because its request was never closed.
    QTest::newRow("a second reply before the marker: a terminator was lost")
        << hex("5f 41 00 5f 42 00 00") << 1 << "garbled reply open";
    // Once garbled, the scanner takes in no further answers: the well-formed 42 after the stray
    // byte is missing from the result.
    QTest::newRow("a stray byte garbles, what came before stays")
        << hex("5f 41 00 00 7f 5f 42 00 00") << 2 << "41 garbled";
    QTest::newRow("a marker beyond the requests is left alone")
        << hex("00 00") << 1 << "- complete";
    // An answer is listed only when its marker has come, so the 41 42 received so far do not show.
    QTest::newRow("a reply still coming") << hex("5f 41 42") << 1 << "reply open";
}

void TestDeviceBytes::identityScanner()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, requests);
    QFETCH(QString, seen);

    IdentityScanner whole(requests);
    whole.feed(stream);
    QCOMPARE(scannedIdentity(whole), seen);
    IdentityScanner byteByByte(requests);
    for (qsizetype i = 0; i < stream.size(); ++i)
        byteByByte.feed(QByteArrayView(stream).sliced(i, 1));
    QCOMPARE(scannedIdentity(byteByByte), seen);
}

// The result must be printable and unambiguous: bytes that are not printable ASCII become a
// backslash, an x and two upper-case hex digits.
void TestDeviceBytes::identityText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("text"); // "-": unset

    QTest::newRow("printable ASCII as it is") << QByteArray("TM-T88V") << false << "TM-T88V";
    QTest::newRow("blanks around it dropped") << QByteArray("  X42  ") << false << "X42";
    QTest::newRow("control bytes and bytes from 80 to FF escaped")
        << hex("41 07 42 80 ff 7f") << false << "A\\x07B\\x80\\xFF\\x7F";
    // The backslash itself is escaped as 5C, so text that merely spells an escape cannot be
    // confused with a real byte 41.
    QTest::newRow("a backslash cannot fake an escape")
        << QByteArray("\\x41") << false << "\\x5Cx41";
    QTest::newRow("cut is marked") << QByteArray("ABC") << true << "ABC…";
    QTest::newRow("nothing left is unset") << QByteArray("   ") << false << "-";
}

void TestDeviceBytes::identityText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, cut);
    QFETCH(QString, text);
    // An unset result is turned into a dash for comparison, so no row may use a bare dash as a
    // real identity.
    QCOMPARE(printerIdentityText(bytes, cut).value_or(QStringLiteral("-")), text);
}

// The idle value of all three bytes is 12, so the bits added to it carry the news: 08 in the first
// is off line, 04 in the second an open cover, 20 there a stop at paper end, 40 there an error. In
// the third, 0c is paper near end and 60 paper end.
void TestDeviceBytes::condition_data()
{
    QTest::addColumn<QByteArray>("status"); // 10 04 01, 02, 04
    QTest::addColumn<QString>("condition");

    QTest::newRow("all well") << hex("12 12 12") << "";
    QTest::newRow("off line") << hex("1a 12 12") << "offline";
    QTest::newRow("cover open") << hex("1a 16 12") << "cover_open offline";
    QTest::newRow("paper near end, still on line") << hex("12 12 1e") << "paper_near_end";
    QTest::newRow("paper end from the sensor") << hex("1a 12 72") << "offline paper_end";
    QTest::newRow("stopped by paper end") << hex("1a 32 12") << "offline paper_end";
    QTest::newRow("error") << hex("1a 52 12") << "error offline";
}

void TestDeviceBytes::condition()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, condition);
    const PrinterCondition c =
        printerCondition(uint8_t(status[0]), uint8_t(status[1]), uint8_t(status[2]));
    QStringList seen;
    // Expected strings must list their names in this order, since the flags are joined as they
    // stand here.
    const std::pair<bool, const char *> flags[] = {{c.coverOpen, "cover_open"},
                                                   {c.error, "error"},
                                                   {c.offline, "offline"},
                                                   {c.paperEnd, "paper_end"},
                                                   {c.paperNearEnd, "paper_near_end"}};
    for (const auto &[set, name] : flags) {
        if (set)
            seen << QLatin1String(name);
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), condition);
}

// The expected bytes are the output of all calls of a row joined together. An attribute shows up
// in them only when a character is printed under it.
void TestDeviceBytes::encode_data()
{
    QTest::addColumn<QStringList>("calls"); // one PrintNormal call each
    QTest::addColumn<bool>("hasCutter");
    QTest::addColumn<int>("linesToPaperCut");
    QTest::addColumn<QByteArray>("bytes");

    // Unless a row says otherwise there is a cutter and five lines to feed, which is the 05 in the
    // feed and cut rows.
    auto row = [](const char *name, QStringList calls, QByteArray bytes, bool hasCutter = true,
                  int linesToPaperCut = 5) {
        QTest::newRow(name) << calls << hasCutter << linesToPaperCut << bytes;
    };

    // The counter report.
    row("title line", {kTitleLine}, kTitleBytes);
    row("counter line", {"Printed characters (Slip)    = 12\r\n"},
        "Printed characters (Slip)    = 12" + hex("0a"));
    row("title, then a plain counter line", {kTitleLine, "MICR reads = 3\r\n"},
        kTitleBytes + "MICR reads = 3" + hex("0a"));
    row("feed and cut with cutter", {E + "fP"}, hex("1b6405 1d5600"));
    row("feed and cut without cutter feeds only", {E + "fP"}, hex("1b6405"), false);
    row("feed and cut uses the configured lines", {E + "fP"}, hex("1b6403 1d5600"), true, 3);
    // With nothing to feed the feed command is left out altogether, not sent with a count of zero.
    row("feed and cut with no lines to feed", {E + "fP"}, hex("1d5600"), true, 0);
    row("partial feed and cut", {E + "50fP"}, hex("1b6405 1d5601"));
    // The encoder remembers from the earlier call that a line is open and ends it with 0a before
    // it feeds and cuts.
    row("feed and cut finishes the line first", {"total", E + "fP"},
        "total" + hex("0a 1b6405 1d5600"));
    row("feed 5 lines", {E + "5lF"}, hex("1b6405"));
    row("feed without count is one line", {E + "lF"}, hex("1b6401"));
    row("feed 0 lines", {E + "0lF"}, QByteArray());
    // The count is a single byte, so 300 is sent as 255 + 45, ff and 2d.
    row("feed 300 lines split", {E + "300lF"}, hex("1b64ff 1b642d"));
    // The number is too large for 64 bits to matter less than the paper: it is held to four full
    // commands, 4 * 255 = 1020 lines.
    row("feed of absurd length capped", {E + "99999999999999lF"},
        hex("1b64ff 1b64ff 1b64ff 1b64ff"));
    // No 0a is added here, unlike before a cut, because the feed command itself prints the open
    // line.
    row("feed in mid-line prints the line", {"a" + E + "2lFb\n"}, "a" + hex("1b6402") + "b\n");

    // Cuts.
    row("cut without percentage is full", {E + "P"}, hex("1d5600"));
    row("cut 100 is full", {E + "100P"}, hex("1d5600"));
    row("cut 50 is partial", {E + "50P"}, hex("1d5601"));
    // Full means 100 or no percentage; 50 and even 0 give a partial cut.
    row("cut 0 is partial", {E + "0P"}, hex("1d5601"));
    row("cut finishes the line first", {"abc" + E + "P"}, "abc" + hex("0a 1d5600"));
    row("cut finishes a line begun in an earlier call", {"abc", E + "P"}, "abc" + hex("0a 1d5600"));
    row("cut without cutter does nothing", {E + "P"}, QByteArray(), false);
    // The missing cutter suppresses only the cut command. The text before it must still be printed
    // as a line.
    row("cut without cutter still ends the line", {"abc" + E + "P"}, "abc" + hex("0a"), false);

    // Print-line attributes.
    row("double wide", {E + "2Cx\n"}, hex("1b2120") + "x" + hex("0a 1b2100"));
    row("double high and wide", {E + "4Cx\n"}, hex("1b2130") + "x" + hex("0a 1b2100"));
    // The mode byte adds up bold 08, double high 10 and double wide 20. Going back to normal size
    // clears the 30 and leaves 08, and the states in between are not sent because no character was
    // printed in them.
    row("normal size clears size but not bold", {E + "4C" + E + "bC" + E + "1Cx\n"},
        hex("1b2108") + "x" + hex("0a 1b2100"));
    row("bold", {E + "bCTotal\r\n"}, hex("1b2108") + "Total" + hex("0a 1b2100"));
    row("bold and double high", {E + "bC" + E + "3Cx\n"}, hex("1b2118") + "x" + hex("0a 1b2100"));
    row("right justified", {E + "rAx\n"}, hex("1b6102") + "x" + hex("0a 1b6100"));
    // Centring is replaced before any text comes, so the printer never leaves its default and
    // needs no restoring.
    row("left justified", {E + "cA" + E + "lAx\n"}, "x" + hex("0a"));
    row("normal resets size and alignment", {E + "3C" + E + "cA" + E + "Nx\n"}, "x" + hex("0a"));
    row("size change in mid-line", {"a" + E + "2Cb\r\n"},
        "a" + hex("1b2120") + "b" + hex("0a 1b2100"));
    // The mode is already back at 00 when the line ends, so no second 1b2100 follows the 0a.
    row("normal in mid-line", {E + "bCa" + E + "Nb\n"},
        hex("1b2108") + "a" + hex("1b2100") + "b" + hex("0a"));
    // Alignment applies to whole lines. A request made after text is discarded, not saved: the
    // next line is not centred either.
    row("alignment in mid-line ignored", {"a" + E + "cAb\n", "c\n"}, "ab" + hex("0a") + "c\n");
    row("attributes end with their line", {E + "3C" + E + "rAT\r\nplain\r\n"},
        hex("1b6102 1b2110") + "T" + hex("0a 1b2100 1b6100") + "plain" + hex("0a"));
    // The open line and its attributes live in the encoder between calls: CD is still double high,
    // EF after the line end is not.
    row("attributes carried across calls within a line", {E + "3CAB", "CD\r\n", "EF\r\n"},
        hex("1b2110") + "ABCD" + hex("0a 1b2100") + "EF" + hex("0a"));
    // The empty line uses up the attributes without printing a character, so they are not sent and
    // x comes out plain.
    row("attributes on an empty line send nothing", {E + "3C" + E + "cA\r\nx\n"},
        hex("0a") + "x" + hex("0a"));
    row("attributes end at a feed", {E + "3C" + E + "2lFx\n"}, hex("1b6402") + "x" + hex("0a"));
    // The cut closes the bold line first, with 0a and the reset, and y starts plain on fresh
    // paper.
    row("attributes end at a cut", {E + "bCx" + E + "Py\n"},
        hex("1b2108") + "x" + hex("0a 1b2100 1d5600") + "y" + hex("0a"));

    // Line ends.
    row("CR LF", {"a\r\nb"}, "a\nb");
    row("lone LF", {"a\n\nb"}, "a\n\nb");
    row("lone CR dropped", {"a\rb\n"}, "ab\n");
    row("CR CR LF", {"a\r\r\n"}, "a\n");
    // A CR is dropped wherever it stands and only the LF ends a line, so a pair split between
    // calls needs no memory.
    row("CR and LF in separate calls", {"a\r", "\nb"}, "a\nb");

    // Data that is no escape sequence goes out as it is.
    row("ESC alone", {"a\x1b"}, "a" + hex("1b"));
    // This is the initialise command, 1b 40, and it reaches the printer as one. ESC passes through
    // where other control characters become question marks.
    row("ESC without bar",
        {"\x1b"
         "@x"},
        hex("1b") + "@x");
    row("no closing letter", {E + "3"}, hex("1b 7c 33"));
    row("bar alone", {E}, hex("1b 7c"));
    row("blank before the letter", {E + "3 C"}, hex("1b 7c 33 20 43"));
    row("other character in the code", {E + "#lF"}, hex("1b 7c 23 6c 46"));
    row("no letter before line end", {E + "2\r\nx"}, hex("1b 7c 32 0a") + "x");
    // The unfinished sequence goes out as three plain bytes, and the next ESC is still recognised
    // as a new start.
    row("broken sequence before a good one", {E + "3" + E + "bCx\n"},
        hex("1b7c33 1b2108") + "x" + hex("0a 1b2100"));
    // Escape sequences are read within one call only, although line and attribute state carry
    // over.
    row("not joined across calls", {E + "3", "C\n"}, hex("1b7c33") + "C\n");

    // Well-formed sequences the printer cannot do are dropped.
    row("underline dropped", {"a" + E + "uCb\n"}, "ab\n");
    row("size 9 dropped", {E + "9Cx\n"}, "x\n");
    row("size without number dropped", {E + "Cx\n"}, "x\n");
    row("bitmap dropped", {E + "1Bx\n"}, "x\n");
    // Bold takes no number, so the whole sequence is dropped and x is printed without it.
    row("number before bold dropped", {E + "2bCx\n"}, "x\n");
    row("unknown code dropped", {E + "zz9Q"}, QByteArray());

    // Text.
    row("code page 437 text", {QString::fromUtf8("Café £5 ░\n")},
        hex("436166 82 20 9c 35 20 b0 0a"));
    row("character outside the code page", {QString::fromUtf8("5€\n")}, hex("35 3f 0a"));
    // Sent raw, 1d 67 30 would begin a counter reset. The control bytes turn into question marks
    // and the g and 0 print as text.
    row("control characters are not commands", {QString::fromUtf8("a\x1d\x67\x30\x10\tb\n")},
        "a?g0??b\n");
}

void TestDeviceBytes::encode()
{
    QFETCH(QStringList, calls);
    QFETCH(bool, hasCutter);
    QFETCH(int, linesToPaperCut);
    QFETCH(QByteArray, bytes);

    // One encoder serves all calls of a row, because several rows begin a line in one call and
    // finish it in the next.
    PrintEncoder encoder(PaperCutSettings{hasCutter, linesToPaperCut});
    QByteArray out;
    for (const QString &call : calls)
        out += encoder.encode(call);
    QCOMPARE(out.toHex(' '), bytes.toHex(' '));
}

void TestDeviceBytes::resetForgetsTheLineInProgress()
{
    PrintEncoder encoder;
    QCOMPARE(encoder.encode(E + "3C" + E + "cAab").toHex(' '),
             (hex("1b6101 1b2110") + "ab").toHex(' '));

    // The printer was initialised (1B 40): it is at a line start in its
    // power-on modes, so nothing is restored and nothing is carried over.
    encoder.reset();
    // Without the reset this line end would be followed by 1b2100 and 1b6100 to undo the title's
    // modes.
    QCOMPARE(encoder.encode(QStringLiteral("c\n")).toHex(' '), QByteArray("c\n").toHex(' '));
    // A default-built encoder assumes a cutter. No 0a comes first, because the line end in the
    // call before left the encoder at a line start.
    QCOMPARE(encoder.encode(E + "P").toHex(' '), hex("1d5600").toHex(' '));
}

// A character with no usable byte becomes one 3f, so each character of the text gives exactly one
// byte.
void TestDeviceBytes::codePage437_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("printable ASCII") << QString(" AZaz09~") << QByteArray(" AZaz09~");
    QTest::newRow("accented letters") << QString::fromUtf8("éÇÿ") << hex("82 80 98");
    QTest::newRow("pound and yen") << QString::fromUtf8("£¥") << hex("9c 9d");
    QTest::newRow("box drawing and shades") << QString::fromUtf8("░█╬") << hex("b0 db ce");
    QTest::newRow("Greek and maths") << QString::fromUtf8("ßµ±√") << hex("e1 e6 f1 fb");
    QTest::newRow("no-break space") << QString::fromUtf8("\u00a0") << hex("ff");
    QTest::newRow("euro not in the code page") << QString::fromUtf8("€") << hex("3f");
    QTest::newRow("latin-1 letter not in the code page") << QString::fromUtf8("ã") << hex("3f");
    // The emoji takes two UTF-16 units but must give a single question mark, or columns after it
    // would shift.
    QTest::newRow("outside the BMP is one character")
        << QString::fromUtf8("a😀b") << hex("61 3f 62");
    // A surrogate without its partner is replaced on its own and must not swallow the b behind it.
    QTest::newRow("lone high surrogate") << (QString("a") + QChar(0xD83D) + "b") << hex("61 3f 62");
    QTest::newRow("lone low surrogate at the end")
        << (QString("a") + QChar(0xDE00)) << hex("61 3f");
    QTest::newRow("NUL and DEL") << (QString(QChar(0)) + QChar(0x7F)) << hex("3f 3f");
    // The code page draws this glyph at 01, which a printer could take as a control byte.
    QTest::newRow("smiley glyph has no safe byte") << QString::fromUtf8("☺") << hex("3f");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestDeviceBytes::codePage437()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toCodePage437(text).toHex(' '), bytes.toHex(' '));
}

// The upper half of the code page against the C library's own table, so that a
// slip in ours cannot hide.
void TestDeviceBytes::codePage437MatchesTheSystemCharset()
{
    // UTF-16LE is named outright so that no byte order mark is written, which would fill the only
    // unit there is room for. The two bytes are then read back as one char16_t, which presumes a
    // little-endian host.
    iconv_t converter = iconv_open("UTF-16LE", "IBM437");
    if (converter == reinterpret_cast<iconv_t>(-1))
        QSKIP("the C library has no IBM437 converter here");
    // Set up only once the converter is known to be open, and it also closes it when a failed
    // check leaves the function early.
    auto closeConverter = qScopeGuard([&] { iconv_close(converter); });

    // The lower half cannot be checked this way, since toCodePage437 turns NUL and DEL into 3f
    // instead of giving them back.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char in = static_cast<char>(byte);
        char16_t unit = 0;
        char *inPointer = &in;
        char *outPointer = reinterpret_cast<char *>(&unit);
        // iconv moves the pointers and counts down what is left, so all four are set afresh for
        // each byte.
        size_t inLeft = 1;
        size_t outLeft = sizeof unit;
        QVERIFY(iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != size_t(-1));
        // A round trip: the library maps the byte to a character and our table must map it back,
        // for example 9c to the pound sign and to 9c again.
        QVERIFY2(
            toCodePage437(QStringView(&unit, 1)) == QByteArray(1, in),
            qPrintable(
                QString("U+%1 should be %2").arg(int(unit), 4, 16, QChar('0')).arg(byte, 2, 16)));
    }
}

// Runs the tests without an application object; nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestDeviceBytes)
#include "tst_device_bytes.moc"
