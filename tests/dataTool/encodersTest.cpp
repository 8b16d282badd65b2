/*
 * Pins down the text encoders and decoders behind form posts, timestamps, pictures and
 * whole-number input, mostly through tables of inputs and hand-computed results. Failures are
 * expected in two shapes: some functions throw Error, whose message several tests check, while
 * others give a null image or an empty optional. The time zone and the working directory belong to
 * the whole process, so tests that depend on them change them through scope objects that put the
 * old value back. Files are made in temporary directories.
 */
#include "dataTool/encoders.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/files.h"

using namespace dataTool;
using namespace Qt::StringLiterals;

namespace {

// Texts are compared as UTF-8 so that gtest prints both sides of a mismatch.
std::string u8(const QString& text)
{
    return text.toStdString();
}

// Switches the process's local time zone for one scope; Qt's local time follows TZ.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The old value is copied before setenv, which may overwrite or free the storage that
        // getenv's pointer refers to.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // TZ is removed again if it was not set before, since an empty TZ is not the same as none.
    // tzset makes the C library take up the change.
    ~ScopedTimeZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the old zone a second time, possibly while another scope is still
    // relying on its own.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

// Runs one scope in a fresh temporary working directory.
class ScopedWorkingDir {
public:
    // If the directory cannot be entered the constructor throws, so a test never goes on to write
    // its files into the real working directory.
    ScopedWorkingDir() : m_old(QDir::currentPath())
    {
        if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
            throw std::runtime_error("cannot enter a temporary directory");
    }
    // The destructor body runs before the members are destroyed, so the process has left the
    // directory by the time m_dir deletes it.
    ~ScopedWorkingDir() { QDir::setCurrent(m_old); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

// The marker keeps a file that cannot be opened apart from an empty one, so a missing file shows
// up as a mismatch.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

// ASSERT macros return from the function they stand in, so this must return void; a failure here
// is recorded but does not stop the calling test. The file is flushed and closed when it goes out
// of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives a 16 by 9 picture, not square so that swapped sides would show, or no bytes if Qt cannot
// write the format.
QByteArray encodeImage(const char* format)
{
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        return {};
    buffer.close();
    return bytes;
}

} // namespace

// Letters and digits are escaped too. The count follows the UTF-8 bytes: 张 gives three escapes and
// U+1F600 gives four.
TEST(Encoders, PercentEncodeUtf8EncodesEveryByteUpperCase)
{
    struct Case {
        QString text;
        const char* expected;
    };
    const Case cases[] = {
        {u""_s, ""},
        {u"A"_s, "%41"},
        {u"abc"_s, "%61%62%63"},
        {u"张"_s, "%E5%BC%A0"},
        {u"\u00FF"_s, "%C3%BF"},
        {u"\U0001F600"_s, "%F0%9F%98%80"},
        {u"Ab 1-张~"_s, "%41%62%20%31%2D%E5%BC%A0%7E"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(u8(percentEncodeUtf8(c.text)), c.expected) << u8(c.text);
}

// Works on UTF-16 units, not UTF-8 bytes: a unit below 0x100 gives two hex digits and a larger one
// four, so U+00E9 is %E9 and U+4E2D is %4E2D. U+1F600 comes out as its two surrogates. Blanks are
// dropped, but a tab is escaped; letters, digits and -._ pass through.
TEST(Encoders, EncodeFormValueEscapesPerCodeUnit)
{
    struct Case {
        QString text;
        const char* expected;
    };
    const Case cases[] = {
        {u""_s, ""},
        {u"a b  c"_s, "abc"},
        {u"+"_s, "%2B"},
        {u"/"_s, "%2F"},
        {u"="_s, "%3D"},
        {u"\r\n"_s, "%0D%0A"},
        {QString(QChar(0)), "%00"},
        {u"\t"_s, "%09"},
        {u"~"_s, "%7E"},
        {u"%"_s, "%25"},
        {u"-._"_s, "-._"},
        {u"AZaz09"_s, "AZaz09"},
        {u"\u00E9"_s, "%E9"},
        {u"\u4E2D"_s, "%4E2D"},
        {u"\u0100"_s, "%0100"},
        {u"\uFFFF"_s, "%FFFF"},
        {u"\U0001F600"_s, "%D83D%DE00"},
        {u"ab+/=\r\nYQ=="_s, "ab%2B%2F%3D%0D%0AYQ%3D%3D"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(u8(encodeFormValue(c.text)), c.expected) << u8(c.text);
}

TEST(Encoders, FileToFormBase64BreaksLinesEvery76Characters)
{
    // "abc" encodes to YWJj and FB EF FF to ++//, so the expected texts can be written out by hand.
    const QByteArray line = QByteArray("abc").repeated(18) + QByteArray("\xFB\xEF\xFF", 3);
    // The 76 characters are counted before escaping: 18 times YWJj is 72, and ++// makes 76.
    // Escaped, the same line is 84 characters long.
    const std::string lineText = std::string(QByteArray("YWJj").repeated(18)) + "%2B%2B%2F%2F";
    // 57 bytes are 19 groups of three, and 19 times 4 is 76, so this content fills one line
    // exactly.
    ASSERT_EQ(line.size(), 57);

    struct Case {
        const char* name;
        QByteArray content;
        std::string expected;
    };
    // A full line gets its break even when nothing follows it, while a partial last line and an
    // empty file get none.
    const Case cases[] = {
        {"empty", {}, ""},
        {"two bytes", "ab", "YWI%3D"},
        {"three bytes", QByteArray("\xFB\xEF\xFF", 3), "%2B%2B%2F%2F"},
        {"one full line", line, lineText + "%0D%0A"},
        {"one line and one byte", line + "a", lineText + "%0D%0AYQ%3D%3D"},
        {"two full lines", line + line, lineText + "%0D%0A" + lineText + "%0D%0A"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        writeFile(path, c.content);
        EXPECT_EQ(u8(fileToFormBase64(path)), c.expected) << c.name;
    }
}

TEST(Encoders, FileToFormBase64EqualsTheStepwiseEncoding)
{
    // The one-pass encoder must give exactly encodeFormValue(base64Lines(bytes)); lengths
    // around whole lines and every byte value are the cases that matter.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 57, 114 and 5700 end exactly on a line; their neighbours fall one byte short or over. 70001
    // is 1228 full lines and 5 bytes, for a file of some size.
    for (const int length : {1, 2, 56, 57, 58, 113, 114, 115, 5700, 70001}) {
        QByteArray bytes(length, Qt::Uninitialized);
        // 167 is odd, so 256 steps in a row run through all 256 byte values; the two longest
        // contents therefore hold every one.
        for (int i = 0; i < length; ++i)
            bytes[i] = char((i * 167 + length) & 0xff);
        const QString path = dir.filePath(QStringLiteral("f%1").arg(length));
        writeFile(path, bytes);
        EXPECT_EQ(dataTool::fileToFormBase64(path), dataTool::encodeFormValue(dataTool::base64Lines(bytes)))
            << length;
    }
}

TEST(Encoders, FileToFormBase64ReportsUnreadableFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The second path exists but is a directory, so the error must not depend on the file being
    // absent.
    const QString paths[] = {dir.filePath(u"missing.jpg"_s), dir.path()};
    for (const QString& path : paths) {
        try {
            fileToFormBase64(path);
            // ADD_FAILURE records the failure and goes on, so the other path is still tried.
            ADD_FAILURE() << "no error for " << u8(path);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(u8(path)), std::string::npos) << e.what();
        }
    }
}

TEST(Encoders, DumpBase64TextReplacesFileInWorkingDirectory)
{
    // The dump takes no path and writes base64.txt into the current directory, hence the change of
    // directory.
    ScopedWorkingDir cwd;
    const QString path = cwd.filePath(u"base64.txt"_s);

    EXPECT_TRUE(dumpBase64Text(u"base64=YQ%3D%3D\r\npersonId=1"_s));
    // The text goes in as it is, escapes and inner line break included, and one line break is
    // added at the end.
    EXPECT_EQ(readAll(path), QByteArray("base64=YQ%3D%3D\r\npersonId=1\r\n"));

    // A shorter text must not leave the tail of the previous one behind.
    EXPECT_TRUE(dumpBase64Text(u"x"_s));
    EXPECT_EQ(readAll(path), QByteArray("x\r\n"));

    // The old file is deleted, not written through: a link's target keeps its content.
    const QString target = cwd.filePath(u"target.txt"_s);
    writeFile(target, "kept");
    // QFile::link does not overwrite an existing entry, so the dumped file has to go first.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_TRUE(dumpBase64Text(u"y"_s));
    EXPECT_EQ(readAll(path), QByteArray("y\r\n"));
    EXPECT_EQ(readAll(target), QByteArray("kept"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());

    // Nor through a dangling link, which would create its target.
    const QString missing = cwd.filePath(u"missing.txt"_s);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(missing, path));
    EXPECT_TRUE(dumpBase64Text(u"z"_s));
    EXPECT_EQ(readAll(path), QByteArray("z\r\n"));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// The same name, place and bytes as ever, now the user's alone and put in place whole: a write
// that fails (the disk full) leaves the previous copy as it was and nothing beside it.
TEST(Encoders, DumpBase64TextIsPrivateAndWhole)
{
    ScopedWorkingDir cwd;
    const QString path = cwd.filePath(u"base64.txt"_s);
    writeFile(path, "previous copy\r\n");
    // The old copy starts out readable by others, so the 0600 below cannot simply have been
    // carried over from it.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                QFile::ReadOther));
    const QString text = u"base64=/9j/4AAQ%0D%0A\r\npersonId=7\r\nname=\u5f20\u4e09"_s;
    EXPECT_TRUE(dumpBase64Text(text));
    // The expected bytes use the local 8-bit encoding, so the name's bytes depend on the locale.
    EXPECT_EQ(readAll(path), text.toLocal8Bit() + "\r\n");
    EXPECT_EQ(testSupport::fileMode(path), 0600);
    EXPECT_EQ(testSupport::folderEntries(cwd.path()), QStringList{u"base64.txt"_s});

    {
        // The dump would need 4002 bytes, line break included, against a limit of 1000. The inner
        // braces end the limit before the checks that follow.
        const testSupport::FileSizeLimit limit(1000);
        EXPECT_THROW(dumpBase64Text(QString(4000, u'A')), Error);
    }
    EXPECT_EQ(readAll(path), text.toLocal8Bit() + "\r\n");
    EXPECT_EQ(testSupport::folderEntries(cwd.path()), QStringList{u"base64.txt"_s});
}

TEST(Encoders, DumpBase64TextReportsFileThatCannotBeReplaced)
{
    ScopedWorkingDir cwd;
    // The inner folder keeps base64.txt from being an empty directory, which could be removed or
    // renamed over more easily.
    ASSERT_TRUE(QDir(cwd.path()).mkpath(u"base64.txt/inner"_s));
    EXPECT_THROW(dumpBase64Text(u"x"_s), Error);
}

// The last field is the milliseconds, not padded to three digits: 7 shows as 07 and 100 as 100.
// The Berlin switches both fall at 01:00 UTC. In March 01:59:59 is followed by 03:00:00; in
// October 02:59:59 is followed by 02:00:00, so instants an hour apart can give the same text.
TEST(Encoders, TimestampToTextUsesLocalZoneRuleOfThatDate)
{
    struct Case {
        const char* zone;
        QString text;
        const char* expected;
    };
    const Case cases[] = {
        {"UTC", u"0"_s, "1970-01-01 00:00:00:00"},
        {"Asia/Shanghai", u"0"_s, "1970-01-01 08:00:00:00"},
        {"UTC", u"+0"_s, "1970-01-01 00:00:00:00"},
        {"UTC", u"-1"_s, "1969-12-31 23:59:59:999"},
        {"UTC", u"-0"_s, "1970-01-01 00:00:00:00"},
        // Milliseconds take at least two digits.
        {"Asia/Shanghai", u"1622505909007"_s, "2021-06-01 08:05:09:07"},
        {"Asia/Shanghai", u"1622505909045"_s, "2021-06-01 08:05:09:45"},
        {"Asia/Shanghai", u"1622505909345"_s, "2021-06-01 08:05:09:345"},
        {"Asia/Shanghai", u"1622505909100"_s, "2021-06-01 08:05:09:100"},
        // Summer and winter time, and both sides of each switch.
        {"Europe/Berlin", u"1625140800000"_s, "2021-07-01 14:00:00:00"},
        {"Europe/Berlin", u"1609502400000"_s, "2021-01-01 13:00:00:00"},
        {"Europe/Berlin", u"1616893199999"_s, "2021-03-28 01:59:59:999"},
        {"Europe/Berlin", u"1616893200000"_s, "2021-03-28 03:00:00:00"},
        {"Europe/Berlin", u"1635641999999"_s, "2021-10-31 02:59:59:999"},
        {"Europe/Berlin", u"1635642000000"_s, "2021-10-31 02:00:00:00"},
        // The widest span of four-digit years.
        {"UTC", u"-62135596800000"_s, "0001-01-01 00:00:00:00"},
        {"UTC", u"253402300799999"_s, "9999-12-31 23:59:59:999"},
    };
    for (const Case& c : cases) {
        // Made anew in each pass, so the previous zone is restored before the next one is set.
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(u8(timestampToText(c.text)), c.expected) << c.zone << " " << u8(c.text);
    }
}

TEST(Encoders, TimestampToTextRejectsTextsThatAreNotWholeNumbers)
{
    const QString bad[] = {
        u""_s,
        u"abc"_s,
        u"1.5"_s,
        u" 1"_s,
        u"1 "_s,
        u"-"_s,
        u"+"_s,
        u"--1"_s,
        u"+-1"_s,
        u"1e3"_s,
        u"0x10"_s,
        u"\uFF11"_s,
        u"99999999999999999999"_s,
        u"9223372036854775808"_s,
        u"-9223372036854775809"_s,
    };
    for (const QString& text : bad) {
        try {
            timestampToText(text);
            ADD_FAILURE() << "no error for '" << u8(text) << "'";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "'" + u8(text) + "' is not a valid integer value");
        }
    }
}

TEST(Encoders, TimestampToTextRejectsInstantsBeyondFourDigitYears)
{
    // Which year an instant falls in depends on the zone, so the edges are checked in a fixed one.
    ScopedTimeZone zone("UTC");
    // Whole numbers in range, including both ends of the 64-bit range, whose dates cannot be shown.
    const QString texts[] = {
        u"-62135596800001"_s,
        u"253402300800000"_s,
        u"9223372036854775807"_s,
        u"-9223372036854775808"_s,
    };
    for (const QString& text : texts) {
        try {
            timestampToText(text);
            ADD_FAILURE() << "no error for " << u8(text);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("range of dates"), std::string::npos) << e.what();
        }
    }
}

TEST(Encoders, Base64ToJpegDecodesJpegOnly)
{
    const QByteArray jpeg = encodeImage("JPEG");
    const QByteArray png = encodeImage("PNG");
    ASSERT_FALSE(jpeg.isEmpty());
    ASSERT_FALSE(png.isEmpty());

    // Line breaks, blanks and foreign characters scattered through the text are skipped.
    QString noisy = base64Lines(jpeg);
    // Goes from the end to the front, so each insertion moves only text already dealt with and the
    // noise lands at positions of the original text.
    for (qsizetype pos = noisy.size() - 5; pos > 0; pos -= 37)
        noisy.insert(pos, u" \t#\u4E2D*"_s);

    struct Case {
        const char* name;
        QString base64;
        bool decodes;
    };
    // The PNG case is sound Base64 of a sound picture and is refused for its format alone. The
    // inner padding goes in after 40 characters, a whole number of groups of four.
    const Case cases[] = {
        {"plain", QString::fromLatin1(jpeg.toBase64()), true},
        {"noisy", noisy, true},
        {"empty", {}, false},
        {"png", QString::fromLatin1(png.toBase64()), false},
        {"garbage", u"this is not a picture!"_s, false},
        // Padding inside the text is bad Base64, not a character to skip.
        {"inner padding", QString::fromLatin1(jpeg.toBase64()).insert(40, u"=="_s), false},
    };
    for (const Case& c : cases) {
        const QImage image = base64ToJpeg(c.base64);
        if (c.decodes) {
            EXPECT_EQ(image.size(), QSize(16, 9)) << c.name;
        } else {
            EXPECT_TRUE(image.isNull()) << c.name;
        }
    }
}

// A recognition photo is decoded at the size its box shows: a larger picture straight at the
// fitting size, a smaller one as it is; the bytes' Base64 read as the text's.
TEST(Encoders, JpegDecodedAtTheSizeThatFits)
{
    QImage large(640, 480, QImage::Format_RGB32);
    large.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(large.save(&buffer, "JPEG"));
    const QByteArray jpeg = buffer.data();

    struct Case {
        const char* name;
        QByteArray bytes;
        QSize box, shown;
    };
    // The width decides the fit: 150/640 of 480 is 112.5, expected as 112, well under the box's
    // 170. An invalid QSize as the box means no scaling, and a picture smaller than the box is not
    // enlarged.
    const Case cases[] = {
        {"larger, fitted", jpeg, QSize(150, 170), QSize(150, 112)},
        {"no box", jpeg, QSize(), QSize(640, 480)},
        {"smaller than the box", encodeImage("JPEG"), QSize(150, 170), QSize(16, 9)},
        {"png", encodeImage("PNG"), QSize(150, 170), QSize()},
        {"nothing", QByteArray(), QSize(150, 170), QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = dataTool::jpegImage(c.bytes, c.box);
        // A null image reports a size of 0 by 0, while QSize() is -1 by -1, so null is mapped to
        // the table's mark for no picture.
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.shown);
    }

    // Bytes outside the alphabet, non-ASCII UTF-8 included, are skipped as in the text form.
    const std::string utf8 = "\xe4\xb8\xad" + jpeg.toBase64().toStdString() + "\r\n";
    const auto decoded = dataTool::decodeBase64Lenient(utf8);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, jpeg);
    // With no character of the alphabet left the result is no value, not an empty byte array.
    EXPECT_FALSE(dataTool::decodeBase64Lenient("#*").has_value());
}

TEST(Encoders, WholeNumberTakesOnlySignAndDigitsWithinInt)
{
    // The smallest int is written as -2147483647 - 1 because 2147483648 alone does not fit an int.
    // Leading zeros do not mean octal, and both limits are tested with the number just beyond
    // them.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"0", 0},
        {"50", 50},
        {"+7", 7},
        {"-12", -12},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"q5", std::nullopt},
        {"１", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const QString input = QString::fromUtf8(text);
        EXPECT_EQ(dataTool::wholeNumber(input), expected) << text;
        // Asks whether a value is expected, not whether it is nonzero, so 0 takes this branch too.
        // requireWholeNumber must agree with wholeNumber and throw where that gives no value.
        if (expected) {
            EXPECT_EQ(dataTool::requireWholeNumber(input), *expected) << text;
        } else {
            try {
                dataTool::requireWholeNumber(input);
                ADD_FAILURE() << "no error for " << text;
            } catch (const dataTool::Error& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()),
                          QStringLiteral("'%1' is not a valid integer value").arg(input));
            }
        }
    }
}

// Only the exact label gives 100, whatever the index, even -1. With other texts, a trailing blank
// or a shortened label included, the index comes back unchanged, so an empty text with -1 stays
// -1.
TEST(Encoders, CustomModeValueMapsCustomItemTo100)
{
    struct Case {
        QString shown;
        int index;
        int expected;
    };
    const Case cases[] = {
        {u"自定义"_s, 3, 100}, {u"自定义"_s, -1, 100}, {u"自定义 "_s, 3, 3}, {u"自定"_s, 3, 3},
        {u"人脸"_s, 3, 3},     {u""_s, -1, -1},        {u"custom"_s, 5, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(customModeValue(c.shown, c.index), c.expected) << u8(c.shown);
}
