/*
 * Turns a receipt's list of entries into a greyscale picture and saves it as a PNG. drawReceipt()
 * measures the entries first to size the image, then a ReceiptPainter draws them from top to
 * bottom, with m_top as the shared position that each drawEntry() moves down. The heights added up
 * in receiptHeight() and the steps taken by the painter have to agree, or the picture ends too
 * early or too late. ReceiptPictureWriter receives finished receipts, draws them, picks a file
 * name and records the outcome of the last attempt.
 */
#include "receipt_picture.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>

Q_LOGGING_CATEGORY(lcReceiptPicture, "odomira.virtual.receipts")

namespace {

#ifndef ODOMIRA_RECEIPT_FONT_DIR
// Has to be a string literal, since loadFamily() joins "/" to it at compile time.
#define ODOMIRA_RECEIPT_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

// DejaVu Sans Mono at 20 pixels advances 12.04 pixels a character and is
// 23.3 pixels from ascent to descent: the printer's 12 x 24 cell.
constexpr int kFontPixels = 20;

struct Fonts
{
    QFont regular;
    QFont bold;
};

// The family the font file brings; empty when it cannot be loaded. Loaded
// once per process; only the name is kept, since a QFont must not outlive
// the application.
QString loadFamily(const char *file)
{
    const QString path = QStringLiteral(ODOMIRA_RECEIPT_FONT_DIR "/") + QLatin1String(file);
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList families =
        id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        qCWarning(lcReceiptPicture, "cannot load %s; receipts use the system's fixed font",
                  qPrintable(path));
        return {};
    }
    return families.first();
}

QFont receiptFont(const QString &family, bool bold)
{
    QFont font =
        family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont(family);
    // Pixels rather than points, so that the screen's resolution does not change how a glyph fits
    // its cell.
    font.setPixelSize(kFontPixels);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

Fonts fonts()
{
    // A failed load is remembered too: the empty name stays, and the warning appears once per font
    // file instead of once per receipt.
    static const QString regular = loadFamily("DejaVuSansMono.ttf");
    static const QString bold = loadFamily("DejaVuSansMono-Bold.ttf");
    return {receiptFont(regular, false), receiptFont(bold, true)};
}

int receiptHeight(const Receipt &receipt)
{
    int height = 2 * kReceiptPictureEdgeDots;
    for (const ReceiptEntry &entry : receipt)
        height += std::holds_alternative<ReceiptCut>(entry) ? kCutDots : receiptEntryHeight(entry);
    return height;
}

QImage monoImage(const ReceiptBitmap &bitmap)
{
    QImage image(bitmap.width, bitmap.height, QImage::Format_Mono);
    // A set bit means a printed dot, so index 1 has to be black.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    const qsizetype rowBytes = bitmap.bytesPerRow();
    for (int y = 0; y < bitmap.height; ++y) {
        uchar *row = image.scanLine(y);
        // QImage pads its rows to 32 bits, so a row here can be longer than rowBytes; the padding
        // is cleared as well.
        std::fill(row, row + image.bytesPerLine(), uchar(0));
        const qsizetype from = qsizetype(y) * rowBytes;
        // Bits that end early leave the remaining dots white: the start is held at the end of the
        // data and the count falls to 0.
        std::copy_n(bitmap.bits.constData() + std::min(from, bitmap.bits.size()),
                    std::clamp<qsizetype>(bitmap.bits.size() - from, 0, rowBytes), row);
    }
    return image;
}

class ReceiptPainter
{
public:
    explicit ReceiptPainter(QImage &image) : m_painter(&image), m_fonts(fonts()) {}

    void draw(const Receipt &receipt)
    {
        for (const ReceiptEntry &entry : receipt) {
            std::visit([this](const auto &item) { drawEntry(item); }, entry);
        }
    }

private:
    void drawEntry(const ReceiptLine &line)
    {
        int x = receiptPictureLeft(line.alignment, line.dots());
        // Runs of different heights stand on this common bottom edge; feed beyond the content
        // stays white below it.
        const int bottom = m_top + line.contentHeight();
        for (const ReceiptRun &run : line.runs) {
            if (run.text.isEmpty()) {
                m_painter.drawImage(x, bottom - run.image.height, monoImage(run.image));
                x += run.image.width;
                continue;
            }
            // Characters are placed one by one, because the font's own advance of 12.04 pixels
            // would drift away from the 12-dot cells along a line.
            for (const QChar character : run.text) {
                drawCharacter(character, run.style, x, bottom);
                x += kCharacterDots * run.style.width;
            }
        }
        m_top += line.feedDots;
    }

    void drawEntry(const ReceiptImage &image)
    {
        m_painter.drawImage(receiptPictureLeft(image.alignment, image.bitmap.width), m_top,
                            monoImage(image.bitmap));
        m_top += image.bitmap.height;
    }

    void drawEntry(const ReceiptCode &code)
    {
        const QRect box(receiptPictureLeft(code.alignment, code.width), m_top, code.width,
                        code.height);
        m_painter.setPen(QPen(Qt::black, 2));
        m_painter.setBrush(Qt::NoBrush);
        // The pen is two pixels wide and centred on the path; one pixel inwards keeps the frame
        // inside the box.
        m_painter.drawRect(box.adjusted(1, 1, -1, -1));
        QFont font = m_fonts.regular;
        // A code 162 dots high gives 40, cut to 20 pixels; one 24 dots high gives 6, raised to 8.
        // For a box of 300 by 162 the limit below is then 26 * 7 = 182 bytes.
        const int pixels = std::clamp(code.height / 4, 8, kFontPixels);
        font.setPixelSize(pixels);
        m_painter.setFont(font);
        m_painter.setClipRect(box.adjusted(3, 3, -3, -3));
        // Only what the box can show is laid out: a QR code holds up to 7089 characters.
        const qsizetype fits =
            qsizetype(code.width * 5 / (3 * pixels) + 1) * (code.height * 6 / (7 * pixels) + 1);
        m_painter.drawText(box.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWrapAnywhere,
                           code.symbology + u'\n' + QString::fromUtf8(code.data.left(fits)));
        // Without this, the entries that follow would be clipped to this code's box.
        m_painter.setClipping(false);
        m_top += code.height;
    }

    void drawEntry(const ReceiptCut &cut)
    {
        const int y = m_top + kCutDots / 2;
        constexpr int kDash = 8;
        constexpr int kGap = 6;
        // A partial cut leaves the middle of the paper standing.
        const int middle = kReceiptPictureWidth / 2;
        for (int x = 0; x < kReceiptPictureWidth; x += kDash + kGap) {
            // Leaves out the dashes that touch the 48 dots around the middle.
            if (cut.partial && x + kDash > middle - 24 && x < middle + 24)
                continue;
            m_painter.fillRect(x, y, std::min(kDash, kReceiptPictureWidth - x), 1, Qt::black);
        }
        m_top += kCutDots;
    }

    void drawCharacter(QChar character, const ReceiptStyle &style, int x, int bottom)
    {
        const QRect cell(x, bottom - kTextLineDots * style.height, kCharacterDots * style.width,
                         kTextLineDots * style.height);
        const QColor ink = style.reverse ? Qt::white : Qt::black;
        if (style.reverse)
            m_painter.fillRect(cell, Qt::black);
        m_painter.save();
        // Moving the origin before scaling lets the glyph be drawn in an unscaled 12 x 24 cell;
        // restore() then undoes both for the underline.
        m_painter.translate(cell.topLeft());
        m_painter.scale(style.width, style.height);
        m_painter.setFont(style.bold ? m_fonts.bold : m_fonts.regular);
        m_painter.setPen(ink);
        m_painter.drawText(QRectF(0, 0, kCharacterDots, kTextLineDots), Qt::AlignCenter,
                           QString(character));
        m_painter.restore();
        // QRect::bottom() is the last row inside the cell, hence the + 1: a cell from row 100 to
        // 123 with an underline of 2 fills rows 122 and 123.
        if (style.underline > 0)
            m_painter.fillRect(cell.left(), cell.bottom() + 1 - style.underline, cell.width(),
                               style.underline, ink);
    }

    QPainter m_painter;
    const Fonts m_fonts;
    int m_top = kReceiptPictureEdgeDots;
};

} // namespace

int receiptPictureLeft(ReceiptAlignment alignment, int dots)
{
    // Something wider than the head gets no room and starts at the head's left edge; something 100
    // dots narrower is moved by 50 when centred and by 100 at the right.
    const int room = std::max(0, kHeadDots - dots);
    switch (alignment) {
    case ReceiptAlignment::Centre:
        return kPaperMarginDots + room / 2;
    case ReceiptAlignment::Right:
        return kPaperMarginDots + room;
    case ReceiptAlignment::Left:
        break;
    }
    return kPaperMarginDots;
}

QImage drawReceipt(const Receipt &receipt, QString *error)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (error)
            *error = QStringLiteral("receipt pictures need a QGuiApplication to draw text");
        return {};
    }
    // Drawn in grey straight away: a quarter of the memory of colour.
    QImage image(kReceiptPictureWidth, receiptHeight(receipt), QImage::Format_Grayscale8);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is returned.
        ReceiptPainter painter(image);
        painter.draw(receipt);
    }
    return image;
}

ReceiptPictureWriter::ReceiptPictureWriter(QString folder) : m_folder(std::move(folder)) {}

QString ReceiptPictureWriter::nextFileName() const
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QDir folder(m_folder);
    // The number separates receipts finished within the same millisecond. At 99 the search stops
    // and that name is used even if it is taken.
    for (int sequence = 1;; ++sequence) {
        const QString name =
            QStringLiteral("receipt-%1-%2.png").arg(stamp).arg(sequence, 2, 10, QLatin1Char('0'));
        if (!folder.exists(name) || sequence >= 99)
            return folder.filePath(name);
    }
}

void ReceiptPictureWriter::receiptFinished(const Receipt &receipt)
{
    const auto fail = [this](const QString &why) {
        m_lastError = why;
        qCWarning(lcReceiptPicture, "%s", qPrintable(why));
    };
    QString why;
    const QImage picture = drawReceipt(receipt, &why);
    if (picture.isNull())
        return fail(QStringLiteral("receipt picture not written: %1").arg(why));
    if (!QDir().mkpath(m_folder))
        return fail(QStringLiteral("receipt folder %1 cannot be created").arg(m_folder));
    const QString path = nextFileName();
    // QSaveFile puts the file under its final name at commit(), so a failed write leaves no half
    // picture there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit())
        return fail(QStringLiteral("receipt picture %1 cannot be written: %2")
                        .arg(path, file.errorString()));
    // After a failure lastFile() still names the last picture that was written.
    m_lastFile = path;
    m_lastError.clear();
}

std::unique_ptr<ReceiptSink> makeReceiptPictureWriter(const QString &folder)
{
    return std::make_unique<ReceiptPictureWriter>(folder);
}
