#pragma once

// Stateless encoders and conversions between operator data, the terminal's form
// values and what the window shows. All of them are safe to call from any thread.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace dataTool {

// A failure that ends the calling handler; what() is UTF-8 text shown to the operator.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every UTF-8 byte of the text as "%XX" with upper-case hex digits, letters and digits included.
QString percentEncodeUtf8(const QString& text);

// Escapes one UTF-16 code unit at a time: blanks are dropped, "+" becomes %2B,
// [-.0-9A-Z_a-z] stay, anything else becomes "%" + the unit in upper-case hex (at least two digits).
QString encodeFormValue(const QString& text);

// Standard Base64 with CR LF after every 76 output characters, counted over the whole
// output, so a CR LF also ends the text when its length is a multiple of 76.
QString base64Lines(const QByteArray& bytes);

// The whole file as line-broken Base64, escaped by encodeFormValue. Throws Error naming the
// file and the reason when it cannot be opened or read.
QString fileToFormBase64(const QString& path);

// Replaces base64.txt in the current working directory with the text (8-bit, local code page)
// followed by CR LF, whole: a new file (0600) put in its place, a link there replaced and not
// followed. Throws Error when the new one cannot be written; the old one then stays.
bool dumpBase64Text(const QString& text);

// A signed 64-bit decimal count of milliseconds since the Unix epoch as local time,
// "yyyy-MM-dd hh:mm:ss:" followed by the milliseconds padded to at least two digits.
// Throws Error when the text is not a whole number in range.
QString timestampToText(const QString& text);

// Decodes Base64 (characters outside the alphabet and "=" are skipped) and loads the bytes
// as a JPEG picture. Any failure gives a null image; never throws.
QImage base64ToJpeg(const QString& base64);
// base64ToJpeg's two steps. The bytes of Base64 text with everything outside the alphabet
// skipped; nullopt when what is left does not decode or decodes to nothing.
std::optional<QByteArray> decodeBase64Lenient(std::string_view base64);
// A JPEG picture; with `fitInto` given, a larger picture is decoded straight at the size that
// fits the box with its proportions kept (the decoder scales as it decodes, far cheaper than
// decoding whole and scaling after). A null image when the bytes are no JPEG picture.
QImage jpegImage(const QByteArray& bytes, QSize fitInto = QSize());

// 100 for the "自定义" item of a drop-down list, else the given number.
// A whole number as the operator types it: an optional sign and ASCII digits within the int
// range, nothing else (no blanks, no fraction). nullopt when the text is not one.
std::optional<int> wholeNumber(const QString& text);
// The same, throwing Error("'<text>' is not a valid integer value") when the text is not one.
int requireWholeNumber(const QString& text);

int customModeValue(const QString& shownText, int index);

} // namespace dataTool
