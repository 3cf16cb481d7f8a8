/*
 * Checks how an INI file describing printers is found, read and refused, both through lookUpDevice
 * directly and through PosPrinter::Open. Apart from the search-order test, each test is a table: a
 * _data slot lists rows of file content with the expected code, message or parsed result, and the
 * slot of the same name writes that content to a file and looks the printer up. The tests share
 * one temporary directory, so they stay apart only through distinct file names, mostly built from
 * the row's tag. The search-order test instead redirects environment variables and must add and
 * remove its files in the order shown.
 */
#include "device_config.h"
#include "pos_printer.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Creates missing parent directories, then replaces the file's contents with the text as UTF-8.
// The test is >= 0 and not > 0 because writing an empty string returns 0, and the "empty file" row
// relies on that counting as success. The QFile closes on return, so the data is on disk before
// the caller looks it up.
bool writeFile(const QString &path, const QString &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents.toUtf8()) >= 0;
}

// Sets an environment variable for the scope of a test, then puts it back.
class ScopedEnv
{
public:
    // The old state is captured in the initializers, before the body changes anything. A null
    // value such as QByteArray() removes the variable, while an empty but non-null one sets it to
    // an empty string.
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char *m_name;
    // Kept apart from m_old because an unset variable and one set to an empty string both read
    // back as empty, yet must be restored differently.
    bool m_had;
    QByteArray m_old;
};

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot's _data partner first,
// then the slot once per row. A new table test therefore needs both slots, with matching names.
class TestDeviceConfig : public QObject
{
    Q_OBJECT

private slots:
    void badEntryGivesItsCode_data();
    void badEntryGivesItsCode();
    void hiddenLinesAreNamed_data();
    void hiddenLinesAreNamed();
    void countersTakesResettableCodes_data();
    void countersTakesResettableCodes();
    void missingOrUnreadableFile_data();
    void missingOrUnreadableFile();
    void labelsForServiceDiscovery_data();
    void labelsForServiceDiscovery();
    void goodEntryIsReadAsWritten_data();
    void goodEntryIsReadAsWritten();
    void fileIsLookedForInOrder();

private:
    // Lives as long as the test object, so files from earlier rows and tests are still there when
    // later ones run. A new test needs file names that no other test uses.
    QTemporaryDir m_dir;
};

// OPOS_E_NOEXIST is for a printer that isn't in the file; OPOS_E_NOSERVICE is for one that is
// there but whose entry can't be used.
void TestDeviceConfig::badEntryGivesItsCode_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");

    // The section is written as "Printer1" but looked up as "printer1", so the rows expecting
    // OPOS_E_NOSERVICE also need names to match regardless of case; otherwise they would end in
    // OPOS_E_NOEXIST.
    const auto device = [](const QString &keys) { return "[Printer1]\n" + keys + "\n"; };
    const QString p1 = QStringLiteral("printer1");
    QTest::newRow("unknown name") << device("link = virtual:") << "printer2" << OPOS_E_NOEXIST;
    QTest::newRow("empty file") << QString() << p1 << OPOS_E_NOEXIST;
    // Since names match regardless of case, both sections answer to "printer1". The lookup has to
    // refuse rather than pick one, even though their contents agree.
    QTest::newRow("same name twice but for case")
        << device("link = virtual:") + "[PRINTER1]\nlink = virtual:\n"
        << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("no link") << device("cutter = true") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("empty link") << device("link =") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("unknown scheme")
        << device("link = lpd://127.0.0.1/queue") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("not a URI") << device("link = /dev/usb/lp0") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("port out of range")
        << device("link = socket://127.0.0.1:99999") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("port not a number")
        << device("link = socket://127.0.0.1:http") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("port zero") << device("link = socket://127.0.0.1:0") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("socket without host")
        << device("link = socket://:9100") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("socket with a path")
        << device("link = socket://127.0.0.1/x") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("baud not a number")
        << device("link = serial:/dev/ttyS0?baud=fast") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("baud negative")
        << device("link = serial:/dev/ttyS0?baud=-9600") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("nine data bits")
        << device("link = serial:/dev/ttyS0?bits=9") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("unknown parity")
        << device("link = serial:/dev/ttyS0?parity=maybe") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("unknown flow") << device("link = serial:/dev/ttyS0?flow=xonxoff") << p1
                                  << OPOS_E_NOSERVICE;
    QTest::newRow("unknown serial option")
        << device("link = serial:/dev/ttyS0?speed=9600") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("serial option twice")
        << device("link = serial:/dev/ttyS0?baud=9600+baud=19200") << p1 << OPOS_E_NOSERVICE;
    // Serial options are joined by '+', whereas virtual links use '&'. Both options here are valid
    // by themselves, so it is the separator that gets the link refused.
    QTest::newRow("serial options joined by &")
        << device("link = serial:/dev/ttyS0?baud=9600&bits=8") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("serial relative path")
        << device("link = serial:ttyS0") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("file relative path") << device("link = file:lp0") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("file with options")
        << device("link = file:/dev/usb/lp0?baud=9600") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("virtual bad fault")
        << device("link = virtual:?fault=melt") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("virtual unknown option")
        << device("link = virtual:?colour=red") << p1 << OPOS_E_NOSERVICE;
    // %00 decodes to a NUL character, which would end the path early wherever it is handled as a C
    // string.
    QTest::newRow("virtual state path with a NUL")
        << device("link = virtual:?state=/tmp/vp.ini%00.txt") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("cutter neither true nor false")
        << device("link = virtual:\ncutter = maybe") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("lines_to_cut negative")
        << device("link = virtual:\nlines_to_cut = -1") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("lines_to_cut beyond one feed")
        << device("link = virtual:\nlines_to_cut = 256") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("timeout_ms zero")
        << device("link = virtual:\ntimeout_ms = 0") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("timeout_ms not a number")
        << device("link = virtual:\ntimeout_ms = 2s") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("counters with a word")
        << device("link = virtual:\ncounters = 20, twenty") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("counter out of range")
        << device("link = virtual:\ncounters = 65536") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("rated_cuts zero")
        << device("link = virtual:\nrated_cuts = 0") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("rated_head_pulses negative")
        << device("link = virtual:\nrated_head_pulses = -200000000") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("rated_paper_km with a unit")
        << device("link = virtual:\nrated_paper_km = 150km") << p1 << OPOS_E_NOSERVICE;
    // Qt's text-to-double conversion accepts "inf", and infinity is greater than zero, so neither
    // a parse check nor a positive check is enough to refuse it.
    QTest::newRow("rated_cuts not finite")
        << device("link = virtual:\nrated_cuts = inf") << p1 << OPOS_E_NOSERVICE;
    QTest::newRow("line_pitch_mm zero")
        << device("link = virtual:\nrated_paper_km = 150\nline_pitch_mm = 0") << p1
        << OPOS_E_NOSERVICE;
    // The real key is timeout_ms. Refusing unknown keys keeps a typo from silently leaving the
    // default in force.
    QTest::newRow("misspelt key") << device("link = virtual:\ntimeout = 500") << p1
                                  << OPOS_E_NOSERVICE;
}

void TestDeviceConfig::labelsForServiceDiscovery_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected"); // the labels as name=value;…, or why refused

    // QSettings splits an unquoted value at its commas into a list, while a quoted value arrives
    // as one string. This row and the next make sure both forms give separate labels.
    QTest::newRow("two labels") << "shop=north, till=3"
                                << "shop=north;till=3";
    // Blanks around the name, the '=' and the comma are dropped, but the one inside "North Street"
    // belongs to the value and stays.
    QTest::newRow("quoted, with a blank in a value") << "\"shop = North Street, till=3\""
                                                     << "shop=North Street;till=3";
    QTest::newRow("no key=value") << "north"
                                  << "refused: 'north' is not name=value";
    QTest::newRow("empty value") << "shop="
                                 << "refused: 'shop=' is not name=value";
    QTest::newRow("name with a dash") << "shop-id=4"
                                      << "refused: 'shop-id' is no label name";
    QTest::newRow("name starting with a digit") << "3till=x"
                                                << "refused: '3till' is no label";
    QTest::newRow("reserved name") << "__address__=x"
                                   << "refused: '__address__' is no label";
    QTest::newRow("name twice") << "shop=a, shop=b"
                                << "refused: 'shop' is given twice";
}

// One body serves both outcomes: rows whose expected text starts with "refused: " must fail with
// that reason, and the others must give exactly those labels. A row that should be refused but is
// accepted fails at the last comparison, since no label list equals its "refused: " text.
void TestDeviceConfig::labelsForServiceDiscovery()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    const QString path =
        m_dir.filePath(QStringLiteral("labels-%1.ini").arg(QTest::currentDataTag()));
    QVERIFY(
        writeFile(path, QStringLiteral("[Printer1]\nlink = virtual:\nlabels = %1\n").arg(value)));
    const DeviceLookup lookup = lookUpDevice(QStringLiteral("printer1"), path);
    if (!lookup.config) {
        QCOMPARE(resultCode(lookup.failure), OPOS_E_NOSERVICE);
        // mid(9) cuts off "refused: ", which is nine characters long, so "refused: '3till' is no
        // label" searches the error for "'3till' is no label". The startsWith check makes an
        // accepted-type row fail here, showing the error, if its labels were refused.
        QVERIFY2(expected.startsWith(u"refused: ") && lookup.error.contains(expected.mid(9)),
                 qPrintable(lookup.error));
        return;
    }
    QStringList labels;
    for (const auto &[name, text] : lookup.config->labels)
        labels << name + u'=' + text;
    // The accepted rows name shop before till, which is both the written and the alphabetical
    // order, so they don't pin down which of the two the labels follow.
    QCOMPARE(labels.join(u';'), expected);
}

// Runs each bad entry twice, once through lookUpDevice and once through PosPrinter::Open, so the
// two can't drift apart in the code they report.
void TestDeviceConfig::badEntryGivesItsCode()
{
    QFETCH(QString, ini);
    QFETCH(QString, name);
    QFETCH(int, code);
    const QString path = m_dir.filePath(QStringLiteral("%1.ini").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(path, ini));

    const DeviceLookup lookup = lookUpDevice(name, path);
    QVERIFY(!lookup.config);
    QCOMPARE(resultCode(lookup.failure), code);
    QVERIFY(!lookup.error.isEmpty());

    // Open reports the same, and the device stays closed.
    PosPrinter printer(path);
    QCOMPARE(printer.Open(name), code);
    QVERIFY(!printer.errorText().isEmpty());
    // Claim needs an open device, so OPOS_E_CLOSED shows that the failed Open left no half-open
    // state behind.
    QCOMPARE(printer.Claim(1000), OPOS_E_CLOSED);
}

void TestDeviceConfig::hiddenLinesAreNamed_data()
{
    // Raw bytes: what QSettings reads silently, the later key winning or a
    // line dropped, is refused with its line.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");

    // The UTF-8 byte order mark, which is accepted only as the very first bytes of a file.
    const QByteArray bom = "\xef\xbb\xbf";
    QTest::newRow("link twice") << QByteArray("[Printer1]\nlink = virtual:\nlink = socket://a\n")
                                << OPOS_E_NOSERVICE << "key 'link' is given twice (lines 2 and 3)";
    QTest::newRow("a key twice in two sections of the group")
        << QByteArray("[Printer1]\nlink = virtual:\n[Other]\nlink = virtual:\n"
                      "[Printer1]\nlink = socket://a\n")
        << OPOS_E_NOSERVICE << "key 'link' is given twice (lines 2 and 6)";
    // %69 is the INI escape for 'i', so l%69nk is link. Duplicates have to be compared after
    // decoding; the raw text differs.
    QTest::newRow("a key twice, once escaped")
        << QByteArray("[Printer1]\nlink = virtual:\nl%69nk = virtual:\n") << OPOS_E_NOSERVICE
        << "key 'link' is given twice";
    QTest::newRow("a key twice, group escaped")
        << QByteArray("[Printer1]\nlink = virtual:\n[Print%65r1]\nlink = virtual:\n")
        << OPOS_E_NOSERVICE << "key 'link' is given twice (lines 2 and 4)";
    QTest::newRow("a key twice, BOM and CRLF")
        << bom + "[Printer1]\r\ncutter = true\r\nlink = virtual:\r\ncutter = false\r\n"
        << OPOS_E_NOSERVICE << "key 'cutter' is given twice (lines 2 and 4)";
    QTest::newRow("a key twice, CR line ends")
        << QByteArray("[Printer1]\rlink = virtual:\rtimeout_ms = 1\rtimeout_ms = 2\r")
        << OPOS_E_NOSERVICE << "key 'timeout_ms' is given twice (lines 3 and 4)";
    QTest::newRow("a key twice after a quote across lines")
        << QByteArray("[Printer1]\nlink = \"virtual:?counters=20,\n21\"\ncutter = 1\ncutter = 0\n")
        << OPOS_E_NOSERVICE << "key 'cutter' is given twice (lines 4 and 5)";
    QTest::newRow("a key twice after an escaped line end")
        << QByteArray("[Printer1]\nlink = virtual:\\\n?seed=false\ncutter = 1\ncutter = 0\n")
        << OPOS_E_NOSERVICE << "key 'cutter' is given twice (lines 4 and 5)";
    // The unclosed quote stands inside a comment and must not open a string. If it did, the two
    // cutter lines would be swallowed and the duplicate missed.
    QTest::newRow("a key twice after a comment behind a value")
        << QByteArray("[Printer1]\nlink = virtual: ; the \"demo\ncutter = 1\ncutter = 0\n")
        << OPOS_E_NOSERVICE << "key 'cutter' is given twice (lines 3 and 4)";
    // Keys are case-sensitive, unlike printer names, so Link is an unknown key and not a second
    // link.
    QTest::newRow("case twins of a key")
        << QByteArray("[Printer1]\nlink = virtual:\nLink = socket://a\n") << OPOS_E_NOSERVICE
        << "unknown key 'Link'";
    QTest::newRow("a line without =")
        << QByteArray("[Printer1]\nlink = virtual:\ncutter false\n") << OPOS_E_NOSERVICE
        << "line 3 is not key = value: \"cutter false\"";
    // In a key, QSettings takes the backslash as a subgroup separator, which is why the message
    // shows link/state.
    QTest::newRow("a key in a subgroup")
        << QByteArray("[Printer1]\nlink = virtual:\nlink\\state = x\n") << OPOS_E_NOSERVICE
        << "unknown key 'link/state' (line 3)";
    QTest::newRow("garbage before the first group")
        << QByteArray("garbage\n[Printer1]\nlink = virtual:\n") << OPOS_E_NOSERVICE
        << "line 1, before the first group, is not a [group], a key = value or a ; comment: "
           "\"garbage\"";
    QTest::newRow("an open quote before the first group hides it")
        << QByteArray("; devices\nnotes \"\n[Printer1]\nlink = virtual:\n") << OPOS_E_NOSERVICE
        << "line 2, before the first group, is not a [group], a key = value or a ; comment: "
           "\"notes \"\" (a quote opened there runs on to line 5)";
    QTest::newRow("binary before the first group")
        << QByteArray("\xff\xfe\x00\x01\n[Printer1]\nlink = virtual:\n", 28) << OPOS_E_NOSERVICE
        << "line 1, before the first group";
    QTest::newRow("a BOM not at the start") << "\n" + bom + "[Printer1]\nlink = virtual:\n"
                                            << OPOS_E_NOSERVICE << "line 2, before the first group";

    // Groups QSettings would drop or take apart, so that a printer vanished
    // from the file or showed under part of its name.
    QTest::newRow("[General], QSettings' keys outside any group")
        << QByteArray("[Printer1]\nlink = virtual:\n[General]\nlink = socket://a\n")
        << OPOS_E_NOSERVICE << "line 3: \"[General]\" names no printer";
    QTest::newRow("[general] in any case") << QByteArray("[ general ]\nlink = virtual:\n")
                                           << OPOS_E_NOSERVICE << "line 1: \"[ general ]\"";
    QTest::newRow("a group name with a slash")
        << QByteArray("[Printer1]\nlink = virtual:\n\n[Shop/Till1]\nlink = socket://a\n")
        << OPOS_E_NOSERVICE << "line 4: the group name in \"[Shop/Till1]\" holds '/' or '\\'";
    QTest::newRow("a group name with a backslash")
        << QByteArray("[Shop\\Till1]\nlink = socket://a\n[Printer1]\nlink = virtual:\n")
        << OPOS_E_NOSERVICE << "line 1: the group name in \"[Shop\\Till1]\"";
    // The two lines take 11 + 16 = 27 bytes and the padding 1 << 20 = 1048576, together the
    // 1048603 in the message. The padding is one long comment, so size is the only ground for
    // refusal.
    QTest::newRow("a file over 1 MiB, refused unread")
        << QByteArray("[Printer1]\nlink = virtual:\n") + QByteArray(1 << 20, ';')
        << OPOS_E_NOSERVICE << "is larger than a device file may be (1048603 bytes; at most 1 MiB";
    QTest::newRow("a # line with a quote that runs on")
        << QByteArray("# the \"demo\n[Printer1]\nlink = virtual:\n") << OPOS_E_NOSERVICE
        << "line 1, before the first group";
    // Lines starting with # are tolerated before and inside a group, even without '=', and the
    // link named in one of them doesn't count as a setting. The row above shows the limit: a
    // double quote left open in such a line is refused.
    QTest::newRow("accepted: # lines as an earlier demo file wrote them")
        << QByteArray(
               "# Written by Odomira's scripts/run.sh.\n#   link = socket://a:9100\n"
               "[Printer1]\n# the built-in virtual printer\nlink = \"virtual:?counters=20,21\"\n"
               "timeout_ms = 500\n")
        << OPOS_SUCCESS << "";
    // [Other] gives link twice, but the lookup is for printer1 and must still succeed. Duplicate
    // keys thus matter only in the group asked for, unlike bad group names.
    QTest::newRow("accepted: BOM, CRLF, comments, quoted list, escapes")
        << bom + "; devices\r\n[Other]\r\nlink = virtual:\r\n"
                 "link = virtual:\r\n[Printer1]\r\n  ; model facts\r\nl%69nk = \"virtual:?"
                 "counters=20,21\" ; comment\r\ncutter = no\r\ncounters = \"20, 21\"\r\n"
                 "lines_to_cut = 3\r\ntimeout_ms = 500\r\n"
        << OPOS_SUCCESS << "";
}

void TestDeviceConfig::hiddenLinesAreNamed()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, code);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(QStringLiteral("%1.ini").arg(QTest::currentDataTag()));
    QFile file(path);
    // Writes the bytes directly because writeFile takes a QString, and converting through UTF-8
    // would change bytes such as 0xff that aren't valid text.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size());
    // QFile buffers its writes and the object is still in scope, so without this close the lookup
    // could read an empty or partial file.
    file.close();

    const DeviceLookup lookup = lookUpDevice(QStringLiteral("printer1"), path);
    // Accepted rows have an empty reason, which any string contains, so for them this line passes
    // and the code comparison below decides.
    QVERIFY2(lookup.error.contains(reason), qPrintable(lookup.error));
    QVERIFY2(resultCode(lookup.failure) == code, qPrintable(lookup.error));
    if (code == OPOS_SUCCESS) {
        // Both accepted rows carry counters 20,21 and a timeout of 500, so a new accepted row
        // needs the same values. The parentheses around the list keep its comma from splitting the
        // macro's arguments.
        QCOMPARE(lookup.config->link.virtualPrinter.counters, (QList<int32_t>{20, 21}));
        QCOMPARE(lookup.config->timeoutMs, 500);
    } else {
        // A refusal must say where to look: either it names the file, or it starts with the
        // printer's group.
        QVERIFY(lookup.error.contains(path) || lookup.error.startsWith(u"[Print"));
    }
}

void TestDeviceConfig::countersTakesResettableCodes_data()
{
    QTest::addColumn<QString>("counters");
    QTest::addColumn<QString>("reason"); // empty: taken

    const QString codes = "counters takes the resettable counters 10, 11, 20, 21, 40, 41, 50, "
                          "60, 70, separated by commas";
    // A typo would make every read fail (no counter answered) and a
    // life-time code would leave its printer's other counters unread: both
    // look like a dead printer at the counter, so both are refused at Open.
    QTest::newRow("no such counter") << "99"
                                     << "counter 99 is not a resettable counter; " + codes;
    // A life-time code is its resettable twin plus 128: 20 + 128 = 148, and 41 + 128 = 169 in the
    // next row.
    QTest::newRow("a life-time code") << "148"
                                      << "counter 148 is the life-time twin of 20; " + codes;
    QTest::newRow("a life-time code among good ones") << "\"20, 21, 169\""
                                                      << "counter 169 is the life-time twin of 41";
    QTest::newRow("not a number") << "20, twenty"
                                  << "bad counter number 'twenty': " + codes;
    QTest::newRow("every resettable counter") << "10,11,20,21,40,41,50,60,70"
                                              << "";
}

// Goes through Open and errorText because the reason has to reach the application, not just the
// lookup's caller.
void TestDeviceConfig::countersTakesResettableCodes()
{
    QFETCH(QString, counters);
    QFETCH(QString, reason);
    const QString path =
        m_dir.filePath(QStringLiteral("counters %1.ini").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(path, "[Printer1]\nlink = virtual:\ncounters = " + counters + "\n"));

    PosPrinter printer(path);
    const int32_t opened = printer.Open(QStringLiteral("printer1"));
    if (reason.isEmpty()) {
        QCOMPARE(opened, OPOS_SUCCESS);
        return;
    }
    QCOMPARE(opened, OPOS_E_NOSERVICE);
    QVERIFY2(printer.errorText().contains(reason), qPrintable(printer.errorText()));
}

// Only a file that is absent counts as "no such printer". One that is there but can't be read is a
// configuration error and gets the other code.
void TestDeviceConfig::missingOrUnreadableFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("missing file") << "missing" << OPOS_E_NOEXIST;
    QTest::newRow("a directory, not a file") << "directory" << OPOS_E_NOSERVICE;
    QTest::newRow("file without read permission") << "unreadable" << OPOS_E_NOSERVICE;
}

// The "missing" kind matches neither branch, so nothing is created and the path stays absent.
void TestDeviceConfig::missingOrUnreadableFile()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    const QString path = m_dir.filePath(kind + QStringLiteral(".ini"));
    if (kind == u"directory") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == u"unreadable") {
        // Root bypasses permission bits, so the file would be read and Open would succeed. QSKIP
        // also leaves the function, so the rest isn't run.
        if (geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(writeFile(path, QStringLiteral("[Printer1]\nlink = virtual:\n")));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    PosPrinter printer(path);
    QCOMPARE(printer.Open(QStringLiteral("printer1")), code);
}

// The expected text starts with the link, followed by the general settings and then, only if
// present, the counters and the rated life, joined by "; ". Serial links list path, baud, data
// bits, parity, stop bits and flow.
void TestDeviceConfig::goodEntryIsReadAsWritten_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected"); // the parsed entry, described compactly

    QTest::newRow("socket, default port and model defaults")
        << "link = socket://127.0.0.1"
        << "socket 127.0.0.1 9100; cutter 1 lines 5 timeout 2000";
    QTest::newRow("socket with port, name in mixed case")
        << "link = Socket://printer.example:9101"
        << "socket printer.example 9101; cutter 1 lines 5 timeout 2000";
    QTest::newRow("socket IPv6 literal") << "link = socket://[::1]:9100"
                                         << "socket ::1 9100; cutter 1 lines 5 timeout 2000";
    QTest::newRow("serial defaults")
        << "link = serial:/dev/ttyUSB0"
        << "serial /dev/ttyUSB0 9600 8 none 1 none; cutter 1 lines 5 timeout 2000";
    QTest::newRow("serial options")
        << "link = serial:/dev/ttyS1?baud=38400+bits=7+parity=even+stop=2+flow=hard\ntimeout_ms = "
           "750"
        << "serial /dev/ttyS1 38400 7 even 2 hard; cutter 1 lines 5 timeout 750";
    QTest::newRow("serial soft flow, empty authority")
        << "link = serial:///dev/ttyS0?flow=soft+baud=115200"
        << "serial /dev/ttyS0 115200 8 none 1 soft; cutter 1 lines 5 timeout 2000";
    QTest::newRow("usb printer file, no cutter")
        << "link = file:/dev/usb/lp0\ncutter = false\nlines_to_cut = 3"
        << "file /dev/usb/lp0; cutter 0 lines 3 timeout 2000";
    // The link sets neither cutter nor counters, so the virtual printer takes them from the
    // entry's own keys. The entry's counter list also gains each code's life-time twin: 20 and 21
    // add 148 and 149.
    QTest::newRow("virtual takes the model facts")
        << "link = virtual:?fault=late&late_ms=250\ncutter = no\ncounters = 20, 21"
        << "virtual late 250 cutter 0 counters 20,21; cutter 0 lines 5 timeout 2000; counters "
           "20,21,148,149";
    // Options in the link override the keys for the simulated printer only. The entry itself keeps
    // cutter 0 and counter 21 with its twin 149, so the two descriptions can disagree on purpose.
    QTest::newRow("virtual options win over the model facts")
        << "link = virtual:?cutter=true&counters=20\ncutter = false\ncounters = 21"
        << "virtual none 3000 cutter 1 counters 20; cutter 0 lines 5 timeout 2000; counters 21,149";
    QTest::newRow("rated parts, default line pitch")
        << "link = socket://127.0.0.1\nrated_cuts = 1500000\nrated_head_pulses = 2e8"
        << "socket 127.0.0.1 9100; cutter 1 lines 5 timeout 2000; rated cuts 1500000 pulses "
           "200000000 km - pitch 4.23";
    QTest::newRow("rated paper with its own line pitch")
        << "link = socket://127.0.0.1\nrated_paper_km = 150.5\nline_pitch_mm = 3.75"
        << "socket 127.0.0.1 9100; cutter 1 lines 5 timeout 2000; rated cuts - pulses - km 150.5 "
           "pitch 3.75";
    // A line pitch only supports a paper rating, so by itself it leaves ratedLife unset and the
    // text ends without a rated part.
    QTest::newRow("line pitch alone rates nothing")
        << "link = socket://127.0.0.1\nline_pitch_mm = 3.75"
        << "socket 127.0.0.1 9100; cutter 1 lines 5 timeout 2000";
}

// Turns the parsed entry back into a compact line of text, so one comparison covers every field
// shown and a mismatch prints them together.
void TestDeviceConfig::goodEntryIsReadAsWritten()
{
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    // One file per row: QSettings caches what it read of a path.
    const QString path = m_dir.filePath(QStringLiteral("good %1.ini").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(path, "[Other]\nlink = virtual:\n\n[Printer1]\n" + keys + "\n"));
    // Looked up in capitals, but the name in the result must be spelled as in the file.
    const DeviceLookup lookup = lookUpDevice(QStringLiteral("PRINTER1"), path);
    QVERIFY2(lookup.config, qPrintable(lookup.error));
    const DeviceConfig &c = *lookup.config;
    QCOMPARE(c.name, QStringLiteral("Printer1"));

    QStringList parts;
    const LinkAddress &l = c.link;
    const auto number = [](auto n) { return QString::number(n); };
    switch (l.kind) {
    case LinkKind::Socket:
        parts << "socket " + l.host + ' ' + number(l.port);
        break;
    case LinkKind::Serial: {
        // Indexed by the enum's numeric value, so the order here must follow the parity enum's
        // declaration, and likewise for flow below. The rows reach only "none" and "even" of the
        // parities.
        static const QStringList parity{"none", "even", "odd", "mark", "space"};
        static const QStringList flow{"none", "soft", "hard"};
        parts << QStringList{"serial",
                             l.path,
                             number(l.serial.baud),
                             number(l.serial.dataBits),
                             parity[int(l.serial.parity)],
                             number(l.serial.stopBits),
                             flow[int(l.serial.flow)]}
                     .join(' ');
        break;
    }
    case LinkKind::File:
        parts << "file " + l.path;
        break;
    case LinkKind::Virtual: {
        const VirtualPrinterConfig &v = l.virtualPrinter;
        QStringList codes;
        // A missing counter list and an empty one both print as nothing, so this text can't tell
        // them apart.
        for (int32_t code : v.counters.value_or(QList<int32_t>{}))
            codes << number(code);
        parts << QStringLiteral("virtual %1 %2 cutter %3 counters %4")
                     .arg(v.fault == VirtualFault::LateReply ? "late" : "none")
                     .arg(v.lateReplyMs)
                     .arg(int(v.cutter))
                     .arg(codes.join(','));
        break;
    }
    }
    parts << QStringLiteral("cutter %1 lines %2 timeout %3")
                 .arg(int(c.cutter))
                 .arg(c.linesToCut)
                 .arg(c.timeoutMs);
    if (c.counters) {
        QList<int32_t> codes = c.counters->values();
        // Sorted so that the text doesn't depend on the order in which the container returns its
        // codes.
        std::sort(codes.begin(), codes.end());
        QStringList text;
        for (int32_t code : codes)
            text << number(code);
        parts << "counters " + text.join(',');
    }
    if (const auto &life = c.ratedLife) {
        const auto rated = [](const std::optional<double> &v) {
            // Twelve significant digits keep 2e8 as 200000000; the default of six would print it
            // in exponent form. An unrated part shows as "-".
            return v ? QString::number(*v, 'g', 12) : QStringLiteral("-");
        };
        parts << QStringLiteral("rated cuts %1 pulses %2 km %3 pitch %4")
                     .arg(rated(life->cuts), rated(life->headPulses), rated(life->paperKm))
                     .arg(life->linePitchMm);
    }
    QCOMPARE(parts.join(QStringLiteral("; ")), expected);
}

// The explicit variable wins, then the user's file, then the system one. The first file found is
// used alone; entries aren't merged across files.
void TestDeviceConfig::fileIsLookedForInOrder()
{
    const QString explicitFile = m_dir.filePath(QStringLiteral("order/explicit.ini"));
    const QString home = m_dir.filePath(QStringLiteral("order/home"));
    const QString system = m_dir.filePath(QStringLiteral("order/system"));
    const QString userFile = home + QStringLiteral("/odomira/devices.ini");
    const QString systemFile = system + QStringLiteral("/odomira/devices.ini");
    QVERIFY(writeFile(explicitFile, QStringLiteral("[FromEnv]\nlink = virtual:\n")));
    QVERIFY(writeFile(systemFile, QStringLiteral("[FromSystem]\nlink = virtual:\n")));

    // Both search roots point into the temporary directory, so a real device file on the machine
    // can't affect the result. The guards restore the old values on any exit, including a failed
    // check that returns early.
    const ScopedEnv configHome("XDG_CONFIG_HOME", home.toLocal8Bit());
    const ScopedEnv configDirs("XDG_CONFIG_DIRS", system.toLocal8Bit());
    {
        const ScopedEnv env("ODOMIRA_DEVICES", explicitFile.toLocal8Bit());
        QCOMPARE(locateDevicesFile(), explicitFile);
        PosPrinter printer;
        QCOMPARE(printer.Open(QStringLiteral("fromenv")), OPOS_SUCCESS);
    }
    // Leaving the block above restored whatever the variable held before the test, so it has to be
    // removed explicitly for the fallback checks.
    const ScopedEnv noEnv("ODOMIRA_DEVICES", QByteArray());
    QCOMPARE(locateDevicesFile(), systemFile);
    // Written only now because the check above needs the user's file to be absent for the system
    // file to be chosen.
    QVERIFY(writeFile(userFile, QStringLiteral("[FromUser]\nlink = virtual:\n")));
    QCOMPARE(locateDevicesFile(), userFile);
    PosPrinter printer;
    QCOMPARE(printer.Open(QStringLiteral("fromsystem")),
             OPOS_E_NOEXIST); // the user's file hides it
    // The same object is used again after its failed Open, so a failure must not block a later
    // attempt.
    QCOMPARE(printer.Open(QStringLiteral("fromuser")), OPOS_SUCCESS);

    // With both files gone the location is an empty string, and Open reports OPOS_E_NOEXIST as it
    // does for a named file that is missing.
    QVERIFY(QFile::remove(userFile));
    QVERIFY(QFile::remove(systemFile));
    QCOMPARE(locateDevicesFile(), QString());
    PosPrinter none;
    QCOMPARE(none.Open(QStringLiteral("printer1")), OPOS_E_NOEXIST);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDeviceConfig)
#include "tst_device_config.moc"
