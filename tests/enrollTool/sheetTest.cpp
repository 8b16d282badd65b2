// Reading staff sheets (encodings, header, faults named by file and line), the checks of rows
// and photos, what an update keeps of the terminal's values, and the results files that a
// later run reads back.
#include "enrollTool/sheet.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "enrollTool/checks.h"
#include "enrollTool/results.h"
#include "tests/support/files.h"

using namespace enrollTool;

// GoogleTest finds a PrintTo by argument-dependent lookup, and QString lives in the global
// namespace, so this must stand there and not in the unnamed namespace below. The added quotes
// make an empty string or a trailing blank visible in a failure.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The bytes end at the first NUL of the literal, since only a pointer is handed over. Input with a
// NUL inside needs a QByteArray with an explicit length, as in the binary case below.
QByteArray utf8(const char* text)
{
    return QByteArray(text);
}

TEST(SheetTest, ReadsUtf8WithAndWithoutBomAndGbk)
{
    const QString text = QStringLiteral("人员ID,姓名,IC卡,刷脸权限\r\n1001,张三,123,是\n1002,\"李,四\",,1\n");
    QStringEncoder gbk("GBK");
    const QByteArray gbkBytes = gbk.encode(text);
    ASSERT_FALSE(gbk.hasError());
    // Under Auto the GBK bytes must not pass as UTF-8: the first character is C8 CB, and CB cannot
    // follow the lead byte C8 in UTF-8. The last case names the encoding outright and must give
    // the same rows.
    const struct {
        QByteArray bytes;
        Encoding encoding;
        const char* name;
    } cases[] = {
        {text.toUtf8(), Encoding::Auto, "UTF-8"},
        {QByteArray("\xEF\xBB\xBF") + text.toUtf8(), Encoding::Auto, "UTF-8 (BOM)"},
        {gbkBytes, Encoding::Auto, "GBK"},
        {gbkBytes, Encoding::Gbk, "GBK"},
    };
    for (const auto& c : cases) {
        const Sheet sheet = parseSheet(c.bytes, QStringLiteral("staff.csv"), c.encoding);
        EXPECT_EQ(sheet.encodingName, QString::fromUtf8(c.name));
        ASSERT_EQ(sheet.rows.size(), 2u) << c.name;
        EXPECT_EQ(sheet.rows[0].cell(Column::Name), QStringLiteral("张三"));
        EXPECT_EQ(sheet.rows[0].cell(Column::Card), QStringLiteral("123"));
        EXPECT_EQ(sheet.rows[1].cell(Column::Name), QStringLiteral("李,四"));
        EXPECT_EQ(sheet.rows[1].line, 3);
        EXPECT_TRUE(sheet.has(Column::FacePermission));
        EXPECT_FALSE(sheet.has(Column::Photo));
    }
}

TEST(SheetTest, BadSheetsAreNamedByFileAndLine)
{
    const struct {
        QByteArray bytes;
        Encoding encoding;
        const char* message;
    } cases[] = {
        {QByteArray(), Encoding::Auto, "s.csv: 文件是空的"},
        {utf8("\xEF\xBB\xBF\r\n  \r\n"), Encoding::Auto, "s.csv: 文件是空的"},
        {QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), Encoding::Auto, "s.csv: 不是文本文件"},
        {utf8("1001,张三\n1002,李四\n"), Encoding::Auto,
         "s.csv 第1行: 没有表头：第一行应列出列名，至少有“人员ID”和“姓名”"},
        {utf8("人员ID,姓名\n1001,\"张三\n1002,李四\n"), Encoding::Auto, "s.csv 第2行: 引号没有闭合"},
        {utf8("人员ID,姓名,ID\n"), Encoding::Auto, "s.csv 第1行: 列“ID”出现了两次"},
        {utf8("人员ID,姓名\n1001,张\"三\n"), Encoding::Auto,
         "s.csv 第2行: 引号只能出现在单元格开头（或在引号内写成两个引号）"},
        {QStringEncoder("GBK").encode(QStringLiteral("人员ID,姓名\n1,张三\n")), Encoding::Utf8,
         "s.csv: 不是UTF-8编码的文本"},
    };
    for (const auto& c : cases) {
        try {
            parseSheet(c.bytes, QStringLiteral("s.csv"), c.encoding);
            ADD_FAILURE() << "read without fault: " << c.message;
        } catch (const SheetError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
}

TEST(SheetTest, ARowOfTheWrongWidthIsReadWithItsFaultAndTheRowsAfterItStillAre)
{
    const Sheet sheet = parseSheet(utf8("人员ID,姓名,IC卡\n1001,张三,1,x\n1002,李四\n1003,王五,3\n,,\n"),
                                   QStringLiteral("s.csv"));
    ASSERT_EQ(sheet.rows.size(), 4u);
    const struct {
        int line;
        const char* id;
        const char* name;
        const char* fault;
    } expected[] = {
        {2, "1001", "张三", "有4列，表头有3列"},
        {3, "1002", "李四", "有2列，表头有3列"},
        {4, "1003", "王五", ""},
        {5, "", "", ""},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sheet.rows[i].line, expected[i].line);
        EXPECT_EQ(sheet.rows[i].cell(Column::Id), QString::fromUtf8(expected[i].id));
        EXPECT_EQ(sheet.rows[i].cell(Column::Name), QString::fromUtf8(expected[i].name));
        EXPECT_EQ(sheet.rows[i].fault, QString::fromUtf8(expected[i].fault));
    }
    // Every row's findings are listed: the widths, and the blank row after them.
    const CheckedSheet checked = checkSheet(sheet, QString());
    QStringList found;
    for (const Finding& f : checked.findings)
        found << QStringLiteral("%1|%2|%3").arg(f.line).arg(f.id, f.reason);
    EXPECT_EQ(found, (QStringList{QStringLiteral("2|1001|有4列，表头有3列"),
                                  QStringLiteral("3|1002|有2列，表头有3列"), QStringLiteral("5||缺少人员ID"),
                                  QStringLiteral("5||缺少姓名")}));
    ASSERT_EQ(checked.entries.size(), 4u);
    EXPECT_EQ(checked.rowFaults(checked.entries[0]), QStringLiteral("有4列，表头有3列"));
    EXPECT_EQ(checked.rowFaults(checked.entries[2]), QString());
    EXPECT_EQ(checked.rowFaults(checked.entries[3]), QStringLiteral("缺少人员ID；缺少姓名"));
    EXPECT_FALSE(checked.sheetError());
}

class ChecksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString jpeg(const QString& name, int w, int h)
    {
        // A QImage starts with undefined pixels, hence the fill. The format is given by name, so
        // the file is a JPEG whatever the case of its extension.
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::gray);
        EXPECT_TRUE(image.save(dir.filePath(name), "JPEG"));
        return dir.filePath(name);
    }
    QTemporaryDir dir;
};

TEST_F(ChecksTest, RowsAndPhotosAreCheckedBeforeAnythingIsSent)
{
    jpeg(QStringLiteral("1001.jpg"), 200, 240);
    jpeg(QStringLiteral("big.jpg"), 1080, 500);
    jpeg(QStringLiteral("ok.JPEG"), 1079, 1079);
    // PNG data under a .jpg name: the check must go by the content of the file and not by its
    // extension.
    QImage(10, 10, QImage::Format_RGB32).save(dir.filePath(QStringLiteral("png.jpg")), "PNG");
    jpeg(QStringLiteral("stray.jpg"), 10, 10);
    const Sheet sheet = parseSheet(utf8("人员ID,姓名,刷卡权限,照片\n"
                                        "1001,张三,是,\n"
                                        "1002,李四,3,big.jpg\n"
                                        "1001,王五,,ok.JPEG\n"
                                        "1003,,否,none.jpg\n"
                                        ",赵六,,png.jpg\n"
                                        "1005,孙七,,\n"),
                                   dir.filePath(QStringLiteral("s.csv")));
    const CheckedSheet checked = checkSheet(sheet, dir.path());
    QStringList found;
    // The severity is compared as its number: 0 for a fault of a row or its photo, 1 for the
    // oversize photo, which can be scaled, and 2 for a mere note. Reordering the enumerators would
    // break these expectations.
    for (const Finding& f : checked.findings)
        found << QStringLiteral("%1|%2|%3|%4").arg(f.line).arg(f.id, f.reason).arg(int(f.severity));
    const QString d = dir.path() + u'/';
    const QStringList expected{
        QStringLiteral("3|1002|刷卡权限应为1/2或是/否，而不是“3”|0"),
        QStringLiteral("3|1002|照片分辨率过大（1080×500），需小于1080px: %1big.jpg|1").arg(d),
        QStringLiteral("4|1001|人员ID重复（与第2行相同）|0"),
        QStringLiteral("5|1003|缺少姓名|0"),
        QStringLiteral("5|1003|照片不存在: %1none.jpg|0").arg(d),
        QStringLiteral("6||缺少人员ID|0"),
        QStringLiteral("6||照片不是JPEG图片: %1png.jpg|0").arg(d),
        QStringLiteral("7|1005|照片文件夹中没有此人的照片（只建人员，不注册人脸）|2"),
        QStringLiteral("0||照片文件夹中有1张照片对不上任何人员: stray.jpg|2"),
    };
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(checked.blocked());
    EXPECT_EQ(checked.entries[0].photo, d + QStringLiteral("1001.jpg")); // by ID in the folder
    EXPECT_EQ(checked.entries[0].values.idCardPermission, 2);
}

TEST_F(ChecksTest, AnOversizePhotoIsScaledIntoANewFileTheOriginalUntouched)
{
    // The longer side is brought to 1079 and the other follows in proportion: 2000 by 1500 becomes
    // 1079 by 809, as 1500 × 1079 / 2000 is 809.25.
    const QString big = jpeg(QStringLiteral("big.jpg"), 2000, 1500);
    QFile original(big);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    const QString out = dir.filePath(QStringLiteral("out"));
    const QString scaled = scalePhoto(big, out);
    EXPECT_EQ(scaled, dir.filePath(QStringLiteral("out/big.jpg")));
    EXPECT_EQ(jpegSize(scaled), QSize(1079, 809));
    QFile copy(scaled);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray copied = copy.readAll();
    // Scaled again: the copy is used as it is, not written anew beside it.
    EXPECT_EQ(scalePhoto(big, out), scaled);
    // Another photo of the same name gets a file of its own, and keeps it.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("other"))));
    // Different content under the same file name. A copy looked up by name alone would hand this
    // person the wrong picture.
    QImage other(1200, 1200, QImage::Format_RGB32);
    other.fill(Qt::darkRed);
    ASSERT_TRUE(other.save(dir.filePath(QStringLiteral("other/big.jpg")), "JPEG"));
    // The two sources take turns twice: each must find its own copy again, so no big-3.jpg appears
    // and neither call replaces the other's file.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(scalePhoto(dir.filePath(QStringLiteral("other/big.jpg")), out),
                  dir.filePath(QStringLiteral("out/big-2.jpg")));
        EXPECT_EQ(scalePhoto(big, out), scaled);
    }
    EXPECT_EQ(QDir(out).entryList(QDir::Files),
              (QStringList{QStringLiteral("big-2.jpg"), QStringLiteral("big.jpg")}));
    EXPECT_EQ(jpegSize(dir.filePath(QStringLiteral("out/big-2.jpg"))), QSize(1079, 1079));
    QFile same(scaled);
    ASSERT_TRUE(same.open(QIODevice::ReadOnly));
    EXPECT_EQ(same.readAll(), copied);
    QFile again(big);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), before);
}

TEST(PlanTest, ABlankCellKeepsWhatTheTerminalReturnsAndNamesWhatItCannotReadBack)
{
    const Sheet sheet =
        parseSheet(utf8("人员ID,姓名,IC卡,身份证,刷脸权限\n7,张三丰,,,\n8,李四,99,,\n9,王五,,,\n"),
                   QStringLiteral("s.csv"));
    const CheckedSheet checked = checkSheet(sheet, QString());
    // This reply returns only id, name and card, with the name percent-encoded. The other fields
    // are unknown, which is not the same as empty.
    const Found seven = readFound(
        QStringLiteral("7"),
        QStringLiteral(
            R"({"success":true,"msg":"ok","data":[{"id":"7","name":"%E5%BC%A0%E4%B8%89","idcardNum":"555"}]})"));
    ASSERT_EQ(seven.state, Found::State::Exists);
    EXPECT_EQ(seven.values.name, QStringLiteral("张三"));
    const Plan plan = planEntry(checked.entries[0], seven);
    EXPECT_EQ(plan.step, Plan::Step::Update);
    EXPECT_EQ(plan.record.idcardNum, QStringLiteral("555"));
    EXPECT_EQ(plan.changes, QStringList{QStringLiteral("姓名: “张三” → “张三丰”")});
    // The six fields that neither the sheet nor the reply supplies. An update has to write
    // something for them, so each is named with the default it will get. Columns missing from the
    // header count like blank cells.
    EXPECT_EQ(plan.unreadable.join(u'|'),
              QStringLiteral(
                  "身份证（将写为“”）|刷脸权限（将写为“2”）|刷卡权限（将写为“2”）|人卡合一权限（将写为“1”）|"
                  "人证比对权限（将写为“1”）|密码权限（将写为“1”）"));

    // All nine read back (as the simulator answers): blanks keep every one of them.
    const Found eight = readFound(
        QStringLiteral("8"),
        QStringLiteral(
            R"({"success":true,"msg":"ok","data":[{"id":"8","name":"李四","idcardNum":"1","iDNumber":"X1",)"
            R"("facePermission":1,"idCardPermission":1,"faceAndCardPermission":2,"iDPermission":2,"passwordPermission":2,"faceCount":1}]})"));
    const Plan eightPlan = planEntry(checked.entries[1], eight);
    EXPECT_EQ(eightPlan.step, Plan::Step::Update);
    EXPECT_TRUE(eightPlan.unreadable.isEmpty());
    // The card 99 comes from the sheet and replaces 1; the rest comes from the reply. The five
    // permissions returned are each the opposite of the default (2, 2, 1, 1, 1), so a default
    // slipping in would show.
    EXPECT_EQ(eightPlan.record,
              (dataTool::PersonRecord{QStringLiteral("8"), QStringLiteral("李四"), QStringLiteral("99"),
                                      QStringLiteral("X1"), 1, 1, 2, 2, 2}));
    EXPECT_EQ(eight.faceCount, 1);

    // The same values: nothing to update. Missing: a create with the window's defaults.
    const Found nine = readFound(
        QStringLiteral("9"),
        QStringLiteral(R"({"success":true,"msg":"ok","data":[{"id":"9","name":"王五","idcardNum":""}]})"));
    // This reply leaves out the permissions too, yet the step is Keep: fields that cannot be read
    // back are no reason for an update on their own.
    EXPECT_EQ(planEntry(checked.entries[2], nine).step, Plan::Step::Keep);
    const Found missing =
        readFound(QStringLiteral("9"), QStringLiteral(R"({"success":false,"msg":"no person"})"));
    EXPECT_EQ(missing.state, Found::State::Missing);
    const Plan create = planEntry(checked.entries[2], missing);
    EXPECT_EQ(create.step, Plan::Step::Create);
    dataTool::PersonRecord defaults;
    defaults.id = QStringLiteral("9");
    defaults.name = QStringLiteral("王五");
    EXPECT_EQ(create.record, defaults);
    // An answer that is not the expected JSON proves nothing about the person, so it is Unknown.
    // Taking it for Missing would create a person who may exist already.
    EXPECT_EQ(readFound(QStringLiteral("9"), QStringLiteral("<html>")).state, Found::State::Unknown);
}

TEST(ResultsTest, AResultsFileIsNeverOverwrittenAndALaterRunReadsTheNewestWord)
{
    QTemporaryDir dir;
    const QString sheet = dir.filePath(QStringLiteral("staff.csv"));
    QString error;
    auto first = ResultsFile::create(sheet, QString(), &error);
    ASSERT_TRUE(first) << error.toStdString();
    auto second = ResultsFile::create(sheet, QString(), &error);
    ASSERT_TRUE(second);
    EXPECT_NE(first->path(), second->path());
    EXPECT_TRUE(QFileInfo(first->path()).fileName().startsWith(QStringLiteral("staff.results-")));
    EXPECT_TRUE(
        first->write(2, QStringLiteral("1"), QStringLiteral("张,三"),
                     {PersonState::Created, FaceState::TimedOut, QStringLiteral("Read timed out"), false},
                     QStringLiteral("f1")));
    EXPECT_TRUE(second->write(2, QStringLiteral("1"), QStringLiteral("张,三"),
                              {PersonState::Created, FaceState::Registered, QStringLiteral("ok"), false},
                              QStringLiteral("f1")));
    // Written to the first file after the second was used: person 2 is known from the older file
    // alone, while for person 1 the second file's word must win although the first file was
    // touched last.
    EXPECT_TRUE(first->write(3, QStringLiteral("2"), QStringLiteral("李四"),
                             {PersonState::Failed, FaceState::NotRun, QStringLiteral("card taken"), false},
                             QStringLiteral("f2")));
    const auto earlier = readEarlierResults(sheet, {});
    ASSERT_EQ(earlier.size(), 2);
    EXPECT_TRUE(earlier.value(QStringLiteral("1")).result.succeeded());
    EXPECT_EQ(earlier.value(QStringLiteral("2")).result.person, PersonState::Failed);
    EXPECT_EQ(earlier.value(QStringLiteral("2")).result.note, QStringLiteral("card taken"));

    // A folder that cannot be written (here: one that is gone): the fallback folder takes the file.
    QTemporaryDir fallback;
    auto moved = ResultsFile::create(dir.filePath(QStringLiteral("gone/staff.csv")), fallback.path(), &error);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->path().startsWith(fallback.path() + QStringLiteral("/staff.results-")));
}

// The person export reads back as the same persons, whatever a spreadsheet would have run; a
// results file's note and ID too. On disk each such cell is led by an apostrophe.
TEST(ResultsTest, ExportedCellsThatLookLikeFormulasReadBackAsTheyWere)
{
    // The cells cover a leading =, +, - and @, spread over ID, name and card. '-3 and 'plain begin
    // with an apostrophe of their own, which must survive when the guarding one is taken off on
    // reading.
    const std::vector<ListedPerson> persons{
        {QStringLiteral("-2"), QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"), QStringLiteral("+10087")},
        {QStringLiteral("+10087"), QStringLiteral("@SUM(A1)"), QString()},
        {QStringLiteral("'-3"), QStringLiteral("张三,李四"), QStringLiteral("-1")},
        {QStringLiteral("8"), QStringLiteral("'plain"), QStringLiteral("=1")},
    };
    const QByteArray bytes = personsSheet(persons);
    // The apostrophe goes on first and the CSV quoting after it, so it ends up inside the quotes,
    // and the quotes of the text are doubled. -2 needs no quoting and becomes '-2.
    EXPECT_TRUE(bytes.startsWith(
        "\xEF\xBB\xBF人员ID,姓名,IC卡\r\n'-2,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'+10087\r\n"))
        << bytes.toStdString();
    const Sheet sheet = parseSheet(bytes, QStringLiteral("persons.csv"));
    ASSERT_EQ(sheet.rows.size(), persons.size());
    for (std::size_t i = 0; i < persons.size(); ++i) {
        EXPECT_EQ(sheet.rows[i].cell(Column::Id), persons[i].id);
        EXPECT_EQ(sheet.rows[i].cell(Column::Name), persons[i].name);
        EXPECT_EQ(sheet.rows[i].cell(Column::Card), persons[i].idcardNum);
    }

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("staff.csv"));
    QString error;
    auto results = ResultsFile::create(input, QString(), &error);
    ASSERT_TRUE(results) << error.toStdString();
    RowResult failed;
    failed.person = PersonState::Failed;
    failed.face = FaceState::NotRun;
    failed.note = QStringLiteral("=HYPERLINK(\"http://x\")");
    ASSERT_TRUE(
        results->write(2, QStringLiteral("-2"), QStringLiteral("@名"), failed, QStringLiteral("\tf")));
    QFile file(results->path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        file.readAll().endsWith("\r\n2,'-2,'@名,失败,未执行,\"'=HYPERLINK(\"\"http://x\"\")\",'\tf\r\n"));
    const auto earlier = readEarlierResults(input, {});
    ASSERT_TRUE(earlier.contains(QStringLiteral("-2")));
    EXPECT_EQ(earlier[QStringLiteral("-2")].result.note, failed.note);
    EXPECT_EQ(earlier[QStringLiteral("-2")].fingerprint, QStringLiteral("\tf"));
}

// Results files are written row by row, so created in place: exclusively (a link planted under
// the name is passed over, its target never made), the user's alone whatever the umask; when
// the sheet's folder cannot be written, in the fallback folder, made private when missing.
TEST(ResultsTest, AResultsFileIsPrivateAndNeverWrittenThroughALink)
{
    QTemporaryDir dir;
    const QString sheet = dir.filePath(QStringLiteral("staff.csv"));
    const QString victim = dir.filePath(QStringLiteral("victim.csv"));
    // The names this second and the next would take.
    const QDateTime now = QDateTime::currentDateTime();
    // Both seconds are taken because the clock may tick between here and the create below; either
    // way the plain name is occupied.
    for (const QDateTime& at : {now, now.addSecs(1)}) {
        const QString name =
            dir.filePath(QStringLiteral("staff.results-") + at.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QStringLiteral(".csv"));
        // The link points to a file that does not exist. An existence test that follows links
        // would report the name as free, and a plain open for writing would create the target;
        // exclusive creation fails on the link itself.
        ASSERT_TRUE(QFile::link(victim, name));
    }
    // With the umask at 0 no permission bit is masked away, so 0600 below can only come from the
    // code itself. The old mask is put back before the assertion that can leave the test, since it
    // holds for the whole process.
    const mode_t oldMask = ::umask(0);
    QString error;
    auto file = ResultsFile::create(sheet, QString(), &error);
    ::umask(oldMask);
    ASSERT_TRUE(file) << error.toStdString();
    EXPECT_TRUE(file->path().endsWith(QStringLiteral("-2.csv"))) << file->path().toStdString();
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_FALSE(testSupport::isSymLink(file->path()));
    EXPECT_EQ(testSupport::fileMode(file->path()), 0600);
    EXPECT_TRUE(file->write(2, QStringLiteral("1"), QStringLiteral("甲"),
                            {PersonState::Created, FaceState::NoPhoto, QStringLiteral("ok"), false},
                            QStringLiteral("f1")));
    EXPECT_TRUE(testSupport::fileBytes(file->path())
                    .startsWith("\xEF\xBB\xBF行,人员ID,姓名,人员,人脸,说明,校验\r\n"));
    EXPECT_TRUE(testSupport::fileBytes(file->path()).endsWith(",ok,f1\r\n"));

    QTemporaryDir data;
    const QString results = data.filePath(QStringLiteral("results"));
    auto moved = ResultsFile::create(dir.filePath(QStringLiteral("gone/staff.csv")), results, &error);
    ASSERT_TRUE(moved) << error.toStdString();
    EXPECT_TRUE(moved->path().startsWith(results + QStringLiteral("/staff.results-")));
    EXPECT_EQ(testSupport::fileMode(results), 0700);
    EXPECT_EQ(testSupport::fileMode(moved->path()), 0600);
    // A later run on the sheet reads it there.
    EXPECT_TRUE(moved->write(2, QStringLiteral("7"), QStringLiteral("乙"),
                             {PersonState::Created, FaceState::NoPhoto, QString(), false},
                             QStringLiteral("f7")));
    // The sheet's own folder is gone, so the row can only come from the folder list. Created with
    // no photo counts as succeeded.
    EXPECT_TRUE(readEarlierResults(dir.filePath(QStringLiteral("gone/staff.csv")), {results})
                    .value(QStringLiteral("7"))
                    .result.succeeded());
}

} // namespace
