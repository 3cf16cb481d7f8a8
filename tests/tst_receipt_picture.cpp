/*
 * Checks the pictures made from printed receipts, dot by dot. Raw command bytes go through a
 * VirtualPrinter in printed(), and drawReceipt() turns the resulting entries into an image;
 * inkIn() and inkCount() then measure the dark dots in a band or area. Positions are worked out
 * from the top edge, the paper margin and the heights of the lines above. The later tests follow
 * the files instead: the writer alone, then a printer that writes at a cut and when destroyed, a
 * device link, and the simulator as a separate process.
 */
#include "pos_printer.h"
#include "printer_sim_process.h"
#include "receipt_picture.h"
#include "virtual_printer.h"

#include <QDir>
#include <QImage>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kLineDots = kDefaultLineSpacingDots;
constexpr int kTop = kReceiptPictureEdgeDots;

// Receipt entries as the virtual printer records them from `bytes`.
Receipt printed(const QByteArray &bytes)
{
    VirtualPrinterConfig config;
    config.seedCounters = false;
    VirtualPrinter printer(config);
    printer.receive(bytes);
    return printer.receipt();
}

bool isInk(const QImage &image, int x, int y)
{
    return qGray(image.pixel(x, y)) < 128;
}

// The inked dots of a band of rows, as a rectangle; null when it is blank.
QRect inkIn(const QImage &image, int top, int height)
{
    // Starts as a null rectangle, which QRect's union ignores, so the first dark dot sets the
    // bounds. A blank band comes back null, with a width and height of 0.
    QRect ink;
    for (int y = top; y < top + height; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isInk(image, x, y))
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

int inkCount(const QImage &image, const QRect &area)
{
    int count = 0;
    // QRect's right() and bottom() are the last dots inside, hence <=. For a null rectangle they
    // are -1, and the count is 0.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += isInk(image, x, y);
    }
    return count;
}

QStringList pictures(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

} // namespace

class TestReceiptPicture : public QObject
{
    Q_OBJECT

private slots:
    // Has to run before any printer with a receipts folder is made: the printers get their picture
    // writer from the function installed here. Qt Test calls initTestCase() first.
    void initTestCase() { installReceiptPictureWriter(makeReceiptPictureWriter); }
    void paperSize_data();
    void paperSize();
    void sizedTextScalesTheFont();
    void centredLineIsCentred();
    void rasterDotsLandWhereSent();
    void bitImageBandDots();
    void emphasisIsVisible();
    void codesAndCuts();
    void writerNamesSortByTime();
    void virtualPrinterWritesAtCutAndAtEnd();
    void virtualLinkWritesPictures();
    void printerSimWritesPictures();
};

void TestReceiptPicture::paperSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("height");

    QTest::newRow("one line") << QByteArray("A\n") << kLineDots;
    QTest::newRow("blank lines feed the line spacing") << QByteArray("\n\n") << 2 * kLineDots;
    // ESC ! 10 doubles the 24-dot text height to 48, and GS ! 03 in the row below makes it four
    // times 24, 96.
    QTest::newRow("double-high line feeds its own height")
        << QByteArray::fromHex("1b2110 41 0a") << 48;
    QTest::newRow("height 4") << QByteArray::fromHex("1d2103 41 0a") << 96;
    QTest::newRow("line spacing 50") << QByteArray::fromHex("1b3332 41 0a") << 50;
    // The first ESC J prints A and feeds hex 40, 64 dots, in place of the line spacing; the
    // second, with nothing pending, adds its 5.
    QTest::newRow("ESC J feeds its dots") << QByteArray::fromHex("41 1b4a40 1b4a05") << 64 + 5;
    QTest::newRow("raster image is its rows")
        << QByteArray::fromHex("1d7630 00 0100 0500") + QByteArray(5, '\xff') << 5;
    QTest::newRow("a cut takes its own strip") << QByteArray::fromHex("1d5600") << kCutDots;
}

void TestReceiptPicture::paperSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, height);

    const QImage picture = drawReceipt(printed(bytes));
    QCOMPARE(picture.width(), kHeadDots + 2 * kPaperMarginDots);
    QCOMPARE(picture.height(), height + 2 * kTop);
}

// A double-high heading is twice as tall as a normal line, and a height-3
// line three times: the same letter, measured in ink.
void TestReceiptPicture::sizedTextScalesTheFont()
{
    // One H at four sizes: plain, double-high, height 3 and double both ways. A line feeds as much
    // as its text is high once that exceeds the spacing, so the bands below are kLineDots, 48, 72
    // and 48 dots high.
    const QImage picture =
        drawReceipt(printed(QByteArray::fromHex("48 0a 1b2110 48 0a 1d2102 48 0a 1d2111 48 0a")));
    const QRect normal = inkIn(picture, kTop, kLineDots);
    const QRect high = inkIn(picture, kTop + kLineDots, 48);
    const QRect third = inkIn(picture, kTop + kLineDots + 48, 72);
    const QRect both = inkIn(picture, kTop + kLineDots + 48 + 72, 48);
    // Without this floor, blank bands would pass the comparisons below as 0 against 2 x 0.
    QVERIFY(normal.height() >= 14);
    QVERIFY2(qAbs(high.height() - 2 * normal.height()) <= 2,
             qPrintable(QStringLiteral("%1 vs %2").arg(high.height()).arg(normal.height())));
    QVERIFY(qAbs(third.height() - 3 * normal.height()) <= 3);
    QVERIFY(qAbs(high.width() - normal.width()) <= 1);
    QVERIFY(qAbs(both.width() - 2 * normal.width()) <= 2);
    // The whole cell is scaled: its bottom stays on the line's bottom.
    QVERIFY(qAbs((high.bottom() - (kTop + kLineDots) + 1) - 2 * (normal.bottom() - kTop + 1)) <= 2);
}

void TestReceiptPicture::centredLineIsCentred()
{
    const QImage picture = drawReceipt(printed(QByteArray::fromHex("1b6101") + "MIDDLE\n" +
                                               QByteArray::fromHex("1b6102") + "R\n" +
                                               QByteArray::fromHex("1b6100") + "L\n"));
    const QRect centred = inkIn(picture, kTop, kLineDots);
    const int paperCentre = picture.width() / 2;
    QVERIFY2(qAbs((centred.left() + centred.right() + 1) / 2 - paperCentre) <= 2,
             qPrintable(QStringLiteral("%1..%2").arg(centred.left()).arg(centred.right())));
    const QRect right = inkIn(picture, kTop + kLineDots, kLineDots);
    QVERIFY(right.right() < kPaperMarginDots + kHeadDots);
    QVERIFY(right.left() >= kPaperMarginDots + kHeadDots - kCharacterDots);
    const QRect left = inkIn(picture, kTop + 2 * kLineDots, kLineDots);
    QVERIFY(left.left() >= kPaperMarginDots);
    QVERIFY(left.right() < kPaperMarginDots + kCharacterDots);
}

void TestReceiptPicture::rasterDotsLandWhereSent()
{
    // Two bytes a row, three rows: a diagonal of single dots and a full row.
    const QByteArray rows = QByteArray::fromHex("8000 4001 ffff");
    const QImage picture =
        drawReceipt(printed(QByteArray("A\n") + QByteArray::fromHex("1d7630 00 0200 0300") + rows));
    const int top = kTop + kLineDots;
    const int left = kPaperMarginDots;
    // The high bit is the leftmost dot. Row 0, 80 00, has dot 0; row 1, 40 01, has dot 1 and, from
    // the low bit of the second byte, dot 15.
    QVERIFY(isInk(picture, left, top));
    QVERIFY(!isInk(picture, left + 1, top));
    QVERIFY(isInk(picture, left + 1, top + 1));
    QVERIFY(isInk(picture, left + 15, top + 1));
    QVERIFY(!isInk(picture, left + 14, top + 1));
    QCOMPARE(inkCount(picture, QRect(left, top + 2, 16, 1)), 16);
    // Counted over the full paper width, so a dot outside the 16 columns would show as well: 19 in
    // all.
    QCOMPARE(inkCount(picture, QRect(0, top, picture.width(), 3)), 1 + 2 + 16);

    // Quadruple mode doubles each dot both ways; centred, it sits in the middle.
    const QImage big = drawReceipt(printed(QByteArray::fromHex("1b6101 1d7630 03 0100 0100 80")));
    // The single dot is the first of 8 across, 16 when doubled, and those 16 are what gets
    // centred. The dot is therefore at the left end of the centred block, 2 x 2 in size.
    const QRect ink = inkIn(big, kTop, 2);
    QCOMPARE(ink, QRect(kPaperMarginDots + (kHeadDots - 16) / 2, kTop, 2, 2));
}

void TestReceiptPicture::bitImageBandDots()
{
    // 24-dot double density: three bytes a column, top dot in the first byte's high bit.
    const QImage picture =
        drawReceipt(printed(QByteArray::fromHex("1b2a21 0200 800000 000001 0a")));
    // Column 0 is 80 00 00, its top dot; column 1 is 00 00 01, the low bit of the third byte and
    // so row 23, the last of 24.
    const QRect ink = inkIn(picture, kTop, kLineDots);
    QCOMPARE(inkCount(picture, ink), 2);
    QVERIFY(isInk(picture, kPaperMarginDots, kTop));
    QVERIFY(isInk(picture, kPaperMarginDots + 1, kTop + 23));
}

void TestReceiptPicture::emphasisIsVisible()
{
    const QImage picture =
        drawReceipt(printed(QByteArray("HHHH\n") + QByteArray::fromHex("1b4501") + "HHHH\n" +
                            QByteArray::fromHex("1b4500 1b2d02") + "HHHH\n" +
                            QByteArray::fromHex("1b2d00 1d4201") + "HHHH\n"));
    const auto lineArea = [](int line) {
        return QRect(kPaperMarginDots, kTop + line * kLineDots, 4 * kCharacterDots, kTextLineDots);
    };
    const int plain = inkCount(picture, lineArea(0));
    QVERIFY(inkCount(picture, lineArea(1)) > plain * 5 / 4);
    // Underline: the cells' last two dot rows are solid, spaces between letters too.
    const int underlineRow = kTop + 2 * kLineDots + kTextLineDots - 1;
    // Four cells of 12 dots are 48 across; times two rows, 96 dots. The check after it sees that
    // the line stops where the text does.
    QCOMPARE(inkCount(picture, QRect(kPaperMarginDots, underlineRow - 1, 48, 2)), 96);
    QVERIFY(!isInk(picture, kPaperMarginDots + 48, underlineRow));
    // Reverse: white letters on a black cell.
    QVERIFY(inkCount(picture, lineArea(3)) > 48 * 24 - plain - 10);
}

void TestReceiptPicture::codesAndCuts()
{
    const QImage picture =
        drawReceipt(printed(QByteArray::fromHex("1d6850 1d7702 1d6b49 04 7b423132 1d5601 1d5600")));
    // Each of the 4 data bytes, {B included, counts 11 modules, and 35 more come on top: 79
    // modules of 2 dots are 158.
    const int codeWidth = (4 * 11 + 35) * 2;
    // The box's frame around the code's dots, at the left.
    QVERIFY(isInk(picture, kPaperMarginDots, kTop + 40));
    QVERIFY(isInk(picture, kPaperMarginDots + codeWidth - 1, kTop + 40));
    QVERIFY(!isInk(picture, kPaperMarginDots + codeWidth + 2, kTop + 40));
    QVERIFY(inkCount(picture, QRect(kPaperMarginDots + 4, kTop + 4, codeWidth - 8, 72)) > 50);
    // A cut is a dashed line across the paper; a partial one leaves the middle.
    const int partial = kTop + 80 + kCutDots / 2;
    // The bar code is 80 dots high and the cuts follow it; each cut line runs through the middle
    // of its strip, so the second lies one strip lower.
    const int full = partial + kCutDots;
    const int fullDots = inkCount(picture, QRect(0, full, picture.width(), 1));
    QVERIFY(fullDots > picture.width() / 2 && fullDots < picture.width());
    QVERIFY(inkCount(picture, QRect(0, partial, picture.width(), 1)) < fullDots);
    QCOMPARE(inkCount(picture, QRect(picture.width() / 2 - 10, partial, 20, 1)), 0);
}

void TestReceiptPicture::writerNamesSortByTime()
{
    QTemporaryDir folder;
    ReceiptPictureWriter writer(folder.filePath("receipts/new"));
    QStringList written;
    for (const char *text : {"first\n", "second\n", "third\n"}) {
        writer.receiptFinished(printed(text));
        QVERIFY2(writer.lastError().isEmpty(), qPrintable(writer.lastError()));
        written << QFileInfo(writer.lastFile()).fileName();
    }
    // pictures() sorts by name while `written` is in order of time. Digit groups of fixed width
    // keep the two alike.
    QCOMPARE(pictures(folder.filePath("receipts/new")), written);
    QVERIFY(QRegularExpression("^receipt-\\d{8}-\\d{6}-\\d{3}-\\d\\d\\.png$")
                .match(written.first())
                .hasMatch());
    QCOMPARE(QImage(writer.lastFile()).size(), drawReceipt(printed("third\n")).size());

    // An ordinary file in the folder's place makes the creation fail for any user, whatever the
    // permissions.
    QFile blocker(folder.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ReceiptPictureWriter blocked(folder.filePath("file/sub"));
    // Must come before the call that logs the warning; the test also fails if the warning does not
    // appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("receipt folder .* cannot be created"));
    blocked.receiptFinished(printed("x\n"));
    QVERIFY(blocked.lastError().contains("cannot be created"));
}

void TestReceiptPicture::virtualPrinterWritesAtCutAndAtEnd()
{
    QTemporaryDir folder;
    QString error;
    const auto config = VirtualPrinterConfig::fromQuery(
        QUrlQuery("seed=false&receipts=" + QUrl::toPercentEncoding(folder.path())), &error);
    QVERIFY2(config, qPrintable(error));
    {
        VirtualPrinter printer(*config);
        printer.receive(QByteArray("one\n") + QByteArray::fromHex("1d564100"));
        QCOMPARE(pictures(folder.path()).size(), 1);
        printer.receive(QByteArray::fromHex("1d5600")); // nothing printed: no picture
        printer.receive("two\n");
        QCOMPARE(pictures(folder.path()).size(), 1);
    } // the host's last receipt ends with the printer
    const QStringList files = pictures(folder.path());
    QCOMPARE(files.size(), 2);
    QCOMPARE(QImage(folder.filePath(files.first())).height(), 2 * kTop + kLineDots + kCutDots);
    // No cut strip in this height: the cut sent before "two" had nothing above it and left no
    // trace in the next receipt.
    QCOMPARE(QImage(folder.filePath(files.last())).height(), 2 * kTop + kLineDots);
}

// The demo's path: a device file whose virtual: link names a receipts folder.
void TestReceiptPicture::virtualLinkWritesPictures()
{
    QTemporaryDir folder;
    const QString receipts = folder.filePath("receipts");
    const QString devices =
        writeDevicesFile(folder.path(), "devices.ini",
                         QStringLiteral("\"virtual:?seed=false&receipts=%1\"").arg(receipts), 2000);
    PosPrinter printer(devices);
    QCOMPARE(printer.Open("printer1"), OPOS_SUCCESS);
    QCOMPARE(printer.Claim(5000), OPOS_SUCCESS);
    QCOMPARE(printer.SetDeviceEnabled(true), OPOS_SUCCESS);
    QCOMPARE(printer.PrintNormal(PTR_S_RECEIPT, "\x1b|3C\x1b|cATitle\r\n"), OPOS_SUCCESS);
    QCOMPARE(printer.PrintNormal(PTR_S_RECEIPT, "\x1b|fP"), OPOS_SUCCESS);
    QCOMPARE(pictures(receipts).size(), 1);
    const QImage picture(receipts + u'/' + pictures(receipts).first());
    QCOMPARE(picture.width(), kReceiptPictureWidth);
    QVERIFY(picture.height() > 2 * kTop + 48 + kCutDots); // title, feed to the cutter, cut
    printer.Close();
}

void TestReceiptPicture::printerSimWritesPictures()
{
    QTemporaryDir folder;
    PrinterSimProcess sim({"--no-seed", "--receipts", folder.filePath("out")});
    QVERIFY2(sim.isListening(), qPrintable(sim.errors()));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), sim.port());
    QVERIFY(socket.waitForConnected(2000));
    socket.write(QByteArray::fromHex("1b6101 1d2111") + "Big\n" + QByteArray::fromHex("1d564100"));
    QVERIFY(socket.waitForBytesWritten(2000));
    QVERIFY(sim.waitForReceipts("cut", 5000));
    // The picture is written by another process, so its arrival is polled for and not assumed to
    // be done when the wait above returns.
    QTRY_COMPARE_WITH_TIMEOUT(pictures(folder.filePath("out")).size(), 1, 5000);
    const QImage picture(folder.filePath("out/" + pictures(folder.filePath("out")).first()));
    QCOMPARE(picture.size(), QSize(kReceiptPictureWidth, 2 * kTop + 48 + kCutDots));
    QCOMPARE(sim.stop(), 0);

    // /proc/version is a file, so no folder can be made below it. The simulator then must not
    // listen and has to exit with status 2.
    PrinterSimProcess refused({"--receipts", "/proc/version/receipts"});
    QVERIFY(!refused.isListening());
    QCOMPARE(refused.stop(), 2);
}

// Drawing text needs a GUI application object, which QTEST_MAIN creates.
QTEST_MAIN(TestReceiptPicture)
#include "tst_receipt_picture.moc"
