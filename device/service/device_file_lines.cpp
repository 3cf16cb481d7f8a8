#include "device_file_lines.h"

#include <QStringDecoder>

#include <optional>

namespace {

constexpr QByteArrayView kUtf8Bom = "\xef\xbb\xbf";
constexpr qsizetype kShownCharacters = 60;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Where a line starts: a vertical tab or form feed there is part of the
// line, so "\f[group]" is a key, but trimmed off the name like any blank.
bool isLeadingBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// As QSettings reads the digits of an escape: base 16, with what Qt's number
// parsing allows around them (blanks, a '+', "0x").
std::optional<char16_t> hexValue(QByteArrayView digits)
{
    bool ok = false;
    const ushort value = digits.toByteArray().toUShort(&ok, 16);
    return ok ? std::optional<char16_t>(value) : std::nullopt;
}

// A group or key name: %UXXXX and %XX stand for that character, '\' and '/'
// separate groups, other bytes are UTF-8.
QString unescapedName(QByteArrayView raw)
{
    QString name;
    qsizetype plainStart = 0;
    const auto flushPlain = [&](qsizetype end) {
        // QSettings drops a BOM that starts a name and keeps one inside it.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            plainStart == 0 ? QStringDecoder::Flag::Stateless
                                            : QStringDecoder::Flag::Stateless |
                                                  QStringDecoder::Flag::ConvertInitialBom);
        name += utf8(raw.sliced(plainStart, end - plainStart));
    };
    for (qsizetype i = 0; i < raw.size();) {
        const char c = raw[i];
        std::optional<char16_t> escaped;
        qsizetype length = 1;
        if (c == '\\' || c == '/') {
            escaped = u'/';
        } else if (c == '%' && i + 6 <= raw.size() && raw[i + 1] == 'U') {
            escaped = hexValue(raw.sliced(i + 2, 4));
            length = 6;
        }
        if (!escaped && c == '%' && i + 3 <= raw.size()) {
            escaped = hexValue(raw.sliced(i + 1, 2));
            length = 3;
        }
        if (!escaped) {
            ++i;
            continue;
        }
        flushPlain(i);
        name += QChar(*escaped);
        i += length;
        plainStart = i;
    }
    flushPlain(raw.size());
    return name;
}

// What QSettings puts before the keys of a group: nothing for [General].
QString keyPrefix(QByteArrayView header)
{
    const qsizetype close = header.indexOf(']');
    QByteArrayView raw = header.sliced(1, (close < 0 ? header.size() : close) - 1);
    while (!raw.isEmpty() && isSpace(raw.front()))
        raw = raw.sliced(1);
    while (!raw.isEmpty() && isSpace(raw.back()))
        raw.chop(1);
    const QString name = unescapedName(raw);
    if (name.compare(u"general", Qt::CaseInsensitive) == 0)
        return {};
    if (name == u"%General")
        return QStringLiteral("General/");
    return name + QLatin1Char('/');
}

QString shown(QByteArrayView line)
{
    qsizetype end = 0;
    while (end < line.size() && !isLineEnd(line[end]))
        ++end;
    QString text = QString::fromUtf8(line.first(std::min(end, kShownCharacters)));
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'?';
    }
    return end > kShownCharacters ? text + QStringLiteral("...") : text;
}

class Reader
{
public:
    explicit Reader(QByteArrayView data) : m_data(data)
    {
        if (m_data.startsWith(kUtf8Bom))
            m_pos = m_counted = kUtf8Bom.size();
    }

    QList<DeviceFileLine> lines()
    {
        QList<DeviceFileLine> lines;
        QString prefix;
        while (skipSpaceAndComments()) {
            const qsizetype start = m_pos;
            const qsizetype equals = readLogicalLine();
            DeviceFileLine line;
            line.line = lineAt(start);
            line.lastLine = lineAt(m_pos);
            line.text = shown(m_data.sliced(start, m_pos - start));
            const QByteArrayView text = m_data.sliced(start, m_pos - start);
            if (text.startsWith('[')) {
                line.kind = DeviceFileLine::Kind::Group;
                prefix = keyPrefix(text);
                line.name = prefix.chopped(prefix.isEmpty() ? 0 : 1);
            } else if (equals >= 0) {
                line.kind = DeviceFileLine::Kind::Key;
                qsizetype keyEnd = equals;
                while (keyEnd > start && isSpace(m_data[keyEnd - 1]))
                    --keyEnd;
                qsizetype keyStart = start;
                while (keyStart < keyEnd && isSpace(m_data[keyStart]))
                    ++keyStart;
                line.name = unescapedName(m_data.sliced(keyStart, keyEnd - keyStart));
            }
            line.keyPrefix = line.kind == DeviceFileLine::Kind::Group ? QString() : prefix;
            lines.append(line);
        }
        return lines;
    }

private:
    // false at the end of the data
    bool skipSpaceAndComments()
    {
        for (;;) {
            while (m_pos < m_data.size() && isLeadingBlank(m_data[m_pos]))
                ++m_pos;
            if (m_pos >= m_data.size())
                return false;
            if (m_data[m_pos] != ';')
                return true;
            while (m_pos < m_data.size() && !isLineEnd(m_data[m_pos]))
                ++m_pos;
        }
    }

    // To the line's end; a quote runs on across line ends, '\' takes the next
    // character (a line end too) as it is, and ';' outside quotes starts a
    // comment. Returns where the first '=' outside quotes is, or -1.
    qsizetype readLogicalLine()
    {
        bool inQuotes = false;
        qsizetype equals = -1;
        while (m_pos < m_data.size()) {
            const char c = m_data[m_pos];
            if (!inQuotes && (isLineEnd(c) || c == ';'))
                return equals;
            ++m_pos;
            if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == '=' && !inQuotes && equals < 0) {
                equals = m_pos - 1;
            } else if (c == '\\' && m_pos < m_data.size()) {
                const char next = m_data[m_pos++];
                if (m_pos < m_data.size() && isLineEnd(next) && isLineEnd(m_data[m_pos]) &&
                    next != m_data[m_pos])
                    ++m_pos;
            }
        }
        return equals;
    }

    int lineAt(qsizetype pos)
    {
        for (; m_counted < pos && m_counted < m_data.size(); ++m_counted) {
            const char c = m_data[m_counted];
            const bool crlf =
                c == '\r' && m_counted + 1 < m_data.size() && m_data[m_counted + 1] == '\n';
            if (c == '\n' || (c == '\r' && !crlf))
                ++m_line;
        }
        return m_line;
    }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    qsizetype m_counted = 0;
    int m_line = 1;
};

} // namespace

QList<DeviceFileLine> scanDeviceFileLines(QByteArrayView data)
{
    return Reader(data).lines();
}
