#include "dataTool/encoders.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "httpTool/atomicFile.h"

namespace dataTool {
namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
constexpr qsizetype kBase64LineLength = 76;

[[noreturn]] void fail(const QString& message)
{
    throw Error(message.toStdString());
}

void appendHexByte(QString& out, unsigned byte)
{
    out += QChar(kHexDigits[(byte >> 4) & 0xF]);
    out += QChar(kHexDigits[byte & 0xF]);
}

bool keptInFormValue(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'a' && unit <= u'z') || unit == u'-' || unit == u'.' || unit == u'_';
}

// Only an optional sign and ASCII digits: the platform's own number parsers accept blanks
// around the digits, which the terminal's timestamps never carry and callers must reject.
std::optional<qint64> parseWholeInt64(const QString& text)
{
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    if (pos == text.size())
        return std::nullopt;

    // Accumulated as a magnitude so that the most negative value fits too.
    const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
    std::uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t unit = text[pos].unicode();
        if (unit < u'0' || unit > u'9')
            return std::nullopt;
        const unsigned digit = unit - u'0';
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -qint64(magnitude);
    return qint64(magnitude);
}

} // namespace

QString percentEncodeUtf8(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char byte : utf8) {
        out += u'%';
        appendHexByte(out, static_cast<unsigned char>(byte));
    }
    return out;
}

QString encodeFormValue(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (unit == u' ')
            continue;
        if (keptInFormValue(unit)) {
            out += ch;
        } else {
            out += u'%';
            if (unit > 0xFF)
                appendHexByte(out, unit >> 8);
            appendHexByte(out, unit & 0xFF);
        }
    }
    return out;
}

QString base64Lines(const QByteArray& bytes)
{
    const QByteArray plain = bytes.toBase64();
    QByteArray out;
    out.reserve(plain.size() + (plain.size() / kBase64LineLength) * 2);
    for (qsizetype pos = 0; pos < plain.size(); pos += kBase64LineLength) {
        const qsizetype length = qMin(kBase64LineLength, plain.size() - pos);
        out.append(plain.constData() + pos, length);
        if (length == kBase64LineLength)
            out.append("\r\n", 2);
    }
    return QString::fromLatin1(out);
}

namespace {

// encodeFormValue(base64Lines(bytes)) in one pass into one pre-sized buffer: photos of several
// MiB are encoded on the window thread, and the step-by-step form went through five full-size
// copies. Base64 text holds only letters, digits, "+", "/", "=" and the CR LF breaks.
QString formBase64(const QByteArray& bytes)
{
    const QByteArray plain = bytes.toBase64();
    qsizetype escaped = 0;
    for (const char c : plain)
        escaped += (c == '+' || c == '/' || c == '=') ? 1 : 0;
    const qsizetype breaks = plain.size() / kBase64LineLength;
    QString out(plain.size() + escaped * 2 + breaks * 6, Qt::Uninitialized);
    QChar* p = out.data();
    auto put = [&p](const char* text) {
        while (*text)
            *p++ = QLatin1Char(*text++);
    };
    qsizetype column = 0;
    for (const char c : plain) {
        switch (c) {
        case '+':
            put("%2B");
            break;
        case '/':
            put("%2F");
            break;
        case '=':
            put("%3D");
            break;
        default:
            *p++ = QLatin1Char(c);
            break;
        }
        if (++column == kBase64LineLength) {
            put("%0D%0A");
            column = 0;
        }
    }
    Q_ASSERT(p == out.data() + out.size());
    return out;
}

} // namespace

QString fileToFormBase64(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Qt reports a directory as "Unknown error", which tells the operator nothing.
        const QString reason =
            QFileInfo(path).isDir() ? QStringLiteral("it is a directory") : file.errorString();
        fail(QStringLiteral("Cannot open file \"%1\": %2").arg(QDir::toNativeSeparators(path), reason));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot read file \"%1\": %2")
                 .arg(QDir::toNativeSeparators(path), file.errorString()));
    return formBase64(bytes);
}

bool dumpBase64Text(const QString& text)
{
    const QString path = QDir(QDir::currentPath()).filePath(QStringLiteral("base64.txt"));
    const QString shownPath = QDir::toNativeSeparators(path);
    // A new private file put in the old one's place: a link there is replaced, never written
    // through, and a failed write leaves the previous copy whole.
    httpTool::AtomicFile file(path);
    const QByteArray bytes = text.toLocal8Bit() + QByteArrayLiteral("\r\n");
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Cannot create file \"%1\": %2").arg(shownPath, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        fail(QStringLiteral("Cannot write file \"%1\": %2").arg(shownPath, file.errorString()));
    return true;
}

namespace {

// The C library's zone, re-read when TZ has changed and otherwise at most once a second: asked
// on every call, tzset() looks at the zone file each time (a system call per record).
void refreshLocalZone()
{
    static std::mutex mutex;
    static std::string lastZone;
    static bool hadZone = false;
    static std::time_t lastRead = 0;
    const char* zone = std::getenv("TZ");
    const std::time_t now = std::time(nullptr);
    std::lock_guard lock(mutex);
    if (now == lastRead && hadZone == (zone != nullptr) && (!zone || lastZone == zone))
        return;
    ::tzset();
    lastRead = now;
    hadZone = zone != nullptr;
    lastZone = zone ? zone : "";
}

} // namespace

QString timestampToText(const QString& text)
{
    const std::optional<qint64> ms = parseWholeInt64(text);
    if (!ms)
        fail(QStringLiteral("'%1' is not a valid integer value").arg(text));

    // Local time resolves the zone's offset and daylight-saving rule for that very instant.
    // Rounded down to the second, so that the milliseconds are never negative.
    const bool before1970 = *ms % 1000 < 0;
    const qint64 seconds = *ms / 1000 - (before1970 ? 1 : 0);
    const int millis = int(*ms % 1000) + (before1970 ? 1000 : 0);
    refreshLocalZone();
    const std::time_t instant = std::time_t(seconds);
    std::tm local{};
    // The text form has room for four-digit years only.
    if (!::localtime_r(&instant, &local) || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999)
        fail(QStringLiteral("'%1' is outside the range of dates from year 1 to 9999").arg(text));

    // The terminal's texts give the milliseconds in at least two digits.
    char formatted[64];
    const int length =
        std::snprintf(formatted, sizeof formatted, "%04d-%02d-%02d %02d:%02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return QString::fromLatin1(formatted, length);
}

std::optional<QByteArray> decodeBase64Lenient(std::string_view base64)
{
    // Everything but the Base64 alphabet (line breaks, blanks, stray characters) is dropped,
    // written straight into a buffer of the largest size it can need.
    QByteArray filtered(qsizetype(base64.size()), Qt::Uninitialized);
    char* out = filtered.data();
    for (const char c : base64) {
        *out = c;
        out += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=';
    }
    filtered.truncate(out - filtered.constData());
    QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        std::move(filtered), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return std::move(decoded.decoded);
}

QImage jpegImage(const QByteArray& bytes, QSize fitInto)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // As QImage::loadFromData(bytes, "JPEG") reads it, at most at the fitting size.
    QImageReader reader(&buffer, "JPEG");
    if (fitInto.isValid() && !fitInto.isEmpty()) {
        const QSize natural = reader.size();
        const QSize fitted = natural.scaled(fitInto, Qt::KeepAspectRatio);
        if (natural.isValid() && fitted.width() < natural.width() && fitted.height() < natural.height() &&
            !fitted.isEmpty())
            reader.setScaledSize(fitted);
    }
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}

QImage base64ToJpeg(const QString& base64)
{
    // Characters outside Latin-1 become "?", outside the alphabet like any other.
    const QByteArray latin1 = base64.toLatin1();
    const auto bytes = decodeBase64Lenient(std::string_view(latin1.constData(), std::size_t(latin1.size())));
    return bytes ? jpegImage(*bytes) : QImage();
}

std::optional<int> wholeNumber(const QString& text)
{
    qsizetype pos = 0;
    const bool negative = !text.isEmpty() && text[0] == u'-';
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+'))
        ++pos;
    if (pos == text.size())
        return std::nullopt;
    qint64 magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t unit = text[pos].unicode();
        if (unit < u'0' || unit > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (unit - u'0');
        if (magnitude > qint64(INT_MAX) + 1)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value > INT_MAX)
        return std::nullopt;
    return int(value);
}

int requireWholeNumber(const QString& text)
{
    const std::optional<int> value = wholeNumber(text);
    if (!value)
        throw dataTool::Error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return *value;
}

int customModeValue(const QString& shownText, int index)
{
    // Compared exactly: the item text has no ASCII letters, so ignoring their case changes nothing.
    return shownText == u"自定义" ? 100 : index;
}

} // namespace dataTool
