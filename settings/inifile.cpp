#include "settings/inifile.h"

#include "textio/privatefolder.h"
#include "textio/safesave.h"
#include "textio/textcodec.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <vector>

namespace settings
{

namespace
{

constexpr qsizetype kMaxValueLength = 2047;

QStringList splitLines(const QString &content)
{
    QStringList lines = textio::normalizeLineBreaks(content).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the break after the last line opens no new line
    return lines;
}

// One line of the file as it is stored: its bytes, then its line break (CR
// LF, CR, LF, or nothing for a last line without one).
struct RawLine {
    QByteArray bytes;
    QByteArray lineBreak;
};

std::vector<RawLine> splitRawLines(const QByteArray &content)
{
    std::vector<RawLine> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = start;
        while (end < content.size() && content[end] != '\r' && content[end] != '\n')
            ++end;
        qsizetype next = end;
        if (next < content.size() && content[next] == '\r')
            ++next;
        if (next < content.size() && content[next] == '\n')
            ++next;
        lines.push_back({content.sliced(start, end - start), content.sliced(end, next - end)});
        start = next;
    }
    return lines;
}

QByteArray joinRawLines(const std::vector<RawLine> &lines)
{
    QByteArray out;
    for (const RawLine &line : lines)
        out += line.bytes + line.lineBreak;
    return out;
}

// The name of a section line "[name]", or nothing for any other line.
std::optional<QString> sectionName(const QString &line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    return (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
}

// The key of a value line "key=value", or nothing for any other line.
std::optional<QString> keyName(const QString &line)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    return line.left(eq).trimmed();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a section's lines are: the header's index and one past its last line.
struct SectionSpan {
    qsizetype header = -1;
    qsizetype end = -1;
};

SectionSpan findSection(const QStringList &lines, const QString &section)
{
    SectionSpan span;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i]);
        if (!name)
            continue;
        if (span.header >= 0) {
            span.end = i;
            return span;
        }
        if (sameName(*name, section))
            span.header = i;
    }
    if (span.header >= 0)
        span.end = lines.size();
    return span;
}

qsizetype findKey(const QStringList &lines, SectionSpan span, const QString &key)
{
    for (qsizetype i = span.header + 1; i < span.end; ++i) {
        const auto name = keyName(lines[i]);
        if (name && sameName(*name, key))
            return i;
    }
    return -1;
}

int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The digits' value, or nothing when a character is no digit of the base or
// the value needs more than 32 bits.
std::optional<qint64> parseDigits(QStringView digits, int base)
{
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        const int d = digitValue(c);
        if (d < 0 || d >= base)
            return std::nullopt;
        value = value * base + d;
        if (value > 0xFFFFFFFFLL)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<QString> iniLookup(const QString &content, const QString &section, const QString &key)
{
    const QStringList lines = splitLines(content);
    const SectionSpan span = findSection(lines, section);
    if (span.header < 0)
        return std::nullopt;
    const qsizetype at = findKey(lines, span, key);
    if (at < 0)
        return std::nullopt;
    const QString &line = lines[at];
    return line.mid(line.indexOf(u'=') + 1).trimmed();
}

QByteArray iniAssign(QByteArray content, const QString &section, const QString &key,
                     const QString &value)
{
    // Lines are changed as bytes, so every line the write does not touch keeps
    // its bytes whatever their encoding. A UTF-16 file cannot take a UTF-8
    // line, so it is turned into UTF-8 first.
    if (content.startsWith("\xFF\xFE") || content.startsWith("\xFE\xFF"))
        content = textio::encodeText(textio::decodeText(content));
    std::vector<RawLine> raw = splitRawLines(content);
    // Each line as the whole file's decoding reads it (a byte-order mark
    // counts only at the very start).
    QStringList lines;
    for (const RawLine &line : raw)
        lines.append(lines.isEmpty() ? textio::decodeText(line.bytes)
                                     : textio::decodeMidText(line.bytes));

    const QByteArray crLf = QByteArrayLiteral("\r\n");
    const auto insertLine = [&](qsizetype at, const QString &text) {
        if (at > 0 && raw[at - 1].lineBreak.isEmpty())
            raw[at - 1].lineBreak = crLf; // a last line without a break gets one
        raw.insert(raw.begin() + at, RawLine{textio::encodeText(text), crLf});
    };
    const SectionSpan span = findSection(lines, section);
    if (span.header < 0) {
        insertLine(qsizetype(raw.size()), QStringLiteral("[%1]").arg(section));
        insertLine(qsizetype(raw.size()), key + u'=' + value);
    } else if (const qsizetype at = findKey(lines, span, key); at >= 0) {
        RawLine &line = raw[at];
        line.bytes = line.bytes.left(line.bytes.indexOf('=') + 1) + textio::encodeText(value);
        if (line.lineBreak.isEmpty())
            line.lineBreak = crLf;
    } else {
        // After the section's last non-blank line, so blank lines that
        // separate it from the next section stay where they are.
        qsizetype insertAt = span.end;
        while (insertAt - 1 > span.header && lines[insertAt - 1].trimmed().isEmpty())
            --insertAt;
        insertLine(insertAt, key + u'=' + value);
    }
    return joinRawLines(raw);
}

std::optional<qint32> iniInteger(const QString &text)
{
    QStringView rest(text);
    std::optional<qint64> magnitude;
    bool negative = false;
    if (rest.size() > 2 && (rest.startsWith(u"0x") || rest.startsWith(u"0X"))) {
        magnitude = parseDigits(rest.mid(2), 16);
    } else {
        while (!rest.isEmpty() && rest.front() == u' ')
            rest = rest.mid(1);
        if (!rest.isEmpty() && (rest.front() == u'-' || rest.front() == u'+')) {
            negative = rest.front() == u'-';
            rest = rest.mid(1);
        }
        if (!rest.isEmpty() && rest.front() == u'$') {
            magnitude = parseDigits(rest.mid(1), 16);
        } else {
            magnitude = parseDigits(rest, 10);
            // A decimal must fit a signed 32-bit integer.
            if (magnitude && *magnitude > (negative ? 0x80000000LL : 0x7FFFFFFFLL))
                return std::nullopt;
        }
    }
    if (!magnitude)
        return std::nullopt;
    // Hexadecimal fills all 32 bits, so $FFFFFFFF is -1.
    const auto bits = static_cast<quint32>(*magnitude);
    const auto value = static_cast<qint32>(bits);
    return negative ? static_cast<qint32>(0u - bits) : value;
}

std::optional<QString> IniFile::lookup(const QString &section, const QString &key) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return iniLookup(textio::decodeText(file.readAll()), section, key);
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const auto value = lookup(section, key);
    return value ? value->left(kMaxValueLength) : def;
}

qint32 IniFile::readInteger(const QString &section, const QString &key, qint32 def) const
{
    const auto value = lookup(section, key);
    if (!value)
        return def;
    return iniInteger(value->left(kMaxValueLength)).value_or(def);
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

textio::FileResult IniFile::writeString(const QString &section, const QString &key,
                                        const QString &value)
{
    const auto refused = [this] {
        return textio::FileResult::failed(QStringLiteral("Unable to write to ") + m_path);
    };
    // The folder of a settings file in the user's configuration folder may
    // not exist yet; the first write makes it.
    if (!textio::makeFolders(QFileInfo(m_path).absolutePath()))
        return refused();
    QByteArray content;
    QFile existing(m_path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return refused();
        content = existing.readAll();
        if (existing.error() != QFileDevice::NoError)
            return refused();
    }
    const QByteArray bytes = iniAssign(content, section, key, value);
    const bool saved = textio::saveFile(m_path, [&bytes](QIODevice &out) {
                           return out.write(bytes) == bytes.size();
                       }).saved();
    return saved ? textio::FileResult::done() : refused();
}

textio::FileResult IniFile::writeInteger(const QString &section, const QString &key, qint32 value)
{
    return writeString(section, key, QString::number(value));
}

textio::FileResult IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace settings
