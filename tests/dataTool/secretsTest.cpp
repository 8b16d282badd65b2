// The one masking rule of what is written to disk: by name in forms, queries, request lines and
// JSON at any depth, both ways; by value for the passwords the tool holds; and the clear values
// put back from memory.
#include "dataTool/secrets.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toStdString() << '"';
}

namespace {

QByteArray utf8(const char* text)
{
    return QString::fromUtf8(text).toUtf8();
}

TEST(Secrets, PasswordsAreMaskedByNameAndRevealedFromMemory)
{
    const struct {
        const char* text;
        const char* masked;
        std::vector<const char*> secrets;
    } cases[] = {
        // Forms and queries, every name, without regard to case.
        {"pass=1", "pass=•••", {"1"}},
        {"password=abc&personId=7", "password=•••&personId=7", {"abc"}},
        {"PASS=a&Password=b&OLDPASS=c&newpass=d",
         "PASS=•••&Password=•••&OLDPASS=•••&newpass=•••",
         {"a", "b", "c", "d"}},
        {"/person/find?id=-1&pass=k9", "/person/find?id=-1&pass=•••", {"k9"}},
        {"passwordPermission=1&bypass=2&pass=", "passwordPermission=1&bypass=2&pass=", {}},
        {"bypass=1&compass=2&password=3&pass=", "bypass=1&compass=2&password=•••&pass=", {"3"}},
        {"pass=12&personId=10086&base64=xyz", "pass=•••&personId=10086&base64=xyz", {"12"}},
        // A blank inside a password: the value runs to the next "&", or " HTTP/" in a request line.
        {"pass=Head Tail9X&personId=1", "pass=•••&personId=1", {"Head Tail9X"}},
        {"GET /device/information?pass=Head Tail9X HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "GET /device/information?pass=••• HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {"Head Tail9X"}},
        {"pass=a\r\nX: pass=b", "pass=•••\r\nX: pass=•••", {"a", "b"}},
        // JSON at any depth, strings and other values alike.
        {R"({"success":true,"data":[{"id":"7","password":"1234","more":{"oldPass":"x1"}}]})",
         R"({"success":true,"data":[{"id":"7","password":"•••","more":{"oldPass":"•••"}}]})",
         {R"("1234")", R"("x1")"}},
        {R"({"pass":1234,"on":true})", R"({"pass":"•••","on":true})", {"1234"}},
        {R"({"NewPass" : null, "PASSWORD":false})",
         R"({"NewPass" : "•••", "PASSWORD":"•••"})",
         {"null", "false"}},
        {R"({"password":{"a":[1,"}]"]},"n":2})", R"({"password":"•••","n":2})", {R"({"a":[1,"}]"]})"}},
        {R"({"pass":"a\"b\\","n":"pass"})", R"({"pass":"•••","n":"pass"})", {R"("a\"b\\")"}},
        {R"({"pass":"","passwordPermission":1,"msg":"say \"pass\":1"})",
         R"({"pass":"","passwordPermission":1,"msg":"say \"pass\":1"})",
         {}},
        {R"({"pass":"cut sh)", R"({"pass":"•••")", {R"("cut sh)"}},
        // A form carrying JSON.
        {R"(pass=1&config={"password":"2"})", R"(pass=•••&config={"password":"•••"})", {"1", R"("2")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QStringList secrets;
        const QByteArray masked = dataTool::maskPasswords(utf8(c.text), &secrets);
        EXPECT_EQ(masked, utf8(c.masked));
        QStringList expected;
        for (const char* secret : c.secrets)
            expected << QString::fromUtf8(secret);
        EXPECT_EQ(secrets, expected);
        EXPECT_EQ(dataTool::revealPasswords(masked, secrets), utf8(c.text));
        // Masking what is masked changes nothing.
        EXPECT_EQ(dataTool::maskPasswords(masked), masked);
    }
}

TEST(Secrets, ARevealGoesOnFromWhereTheLastOneStopped)
{
    QStringList secrets;
    const QByteArray head = dataTool::maskPasswords("GET /x?pass=h1 HTTP/1.1\r\n\r\n", &secrets);
    const QByteArray body = dataTool::maskPasswords(R"({"password":"b2"})", &secrets);
    qsizetype next = 0;
    EXPECT_EQ(dataTool::revealPasswords(head, secrets, &next), QByteArray("GET /x?pass=h1 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(next, 1);
    EXPECT_EQ(dataTool::revealPasswords(body, secrets, &next), QByteArray(R"({"password":"b2"})"));
    EXPECT_EQ(next, 2);
}

TEST(Secrets, HeldSecretsAreMaskedAsWordsInFreeText)
{
    dataTool::KnownSecrets known;
    known.set(QStringLiteral("oldPass"), QStringLiteral("s3cret99"));
    known.set(QStringLiteral("newPass"), QStringLiteral("123")); // too short for free text
    known.set(QStringLiteral("other"), QStringLiteral("Pass"));  // a name: left to the name rule
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"the password s3cret99 is wrong", "the password ••• is wrong"},
        {"密码s3cret99。s3cret99", "密码•••。•••"},
        {"xs3cret99 s3cret99y AAs3cret99AA",
         "xs3cret99 s3cret99y AAs3cret99AA"}, // inside a word: Base64, a key
        {"123 and 0123", "123 and 0123"},
        {"pass=1&Pass", "pass=1&Pass"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(known.mask(utf8(c.text)), utf8(c.masked)) << c.text;

    // A key holds one value: the one it held before is no longer masked.
    known.set(QStringLiteral("oldPass"), QStringLiteral("n3wer-one"));
    EXPECT_EQ(known.mask("s3cret99 n3wer-one"), utf8("s3cret99 •••"));
    EXPECT_EQ(known.values(), std::vector<QByteArray>{"n3wer-one"});
    known.set(QStringLiteral("oldPass"), QString());
    EXPECT_TRUE(known.values().empty());
}

TEST(Secrets, WhatIsWrittenIsMaskedByNameThenByValue)
{
    dataTool::knownSecrets().set(QStringLiteral("test"), QStringLiteral("Held4321"));
    QStringList secrets;
    EXPECT_EQ(dataTool::maskForDisk(QByteArray("pass=Held4321&msg=bad Held4321"), &secrets),
              utf8("pass=•••&msg=bad •••"));
    EXPECT_EQ(secrets, QStringList{QStringLiteral("Held4321")});
    EXPECT_EQ(dataTool::maskForDisk(QStringLiteral("{\"password\":\"x\",\"m\":\"Held4321\"}")),
              QStringLiteral("{\"password\":\"•••\",\"m\":\"•••\"}"));
    EXPECT_EQ(dataTool::maskForDisk(QStringLiteral("nothing here")), QStringLiteral("nothing here"));
    dataTool::knownSecrets().clear();
}

} // namespace
