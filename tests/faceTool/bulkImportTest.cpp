// "批量导入" driven through its dialog against a fake terminal on 127.0.0.31:8090: the requests
// of an import byte for byte against the window's own buttons, bad sheets and photos stopped
// before anything is sent, updates shown and confirmed, resume after a cancel and after a
// time-out, and the retry of failed rows.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringEncoder>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "dataTool/encoders.h"
#include "enrollTool/resultsModel.h"
#include "faceTool/bulkImportDialog.h"
#include "tests/faceTool/windowFixture.h"

// QString is a type of the global namespace, so GoogleTest finds this printer only if it stands
// there as well, before faceToolTest is opened.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace faceToolTest {
namespace {

using enrollTool::FaceState;
using enrollTool::PersonState;
using faceTool::TForm1;
using testSupport::Received;

// All ten columns, in the order the rows appended to it must follow. A row needs nine commas even
// when most of its cells are blank, or it is faulted for its width.
const char* const kHeader =
    "人员ID,姓名,IC卡,身份证,刷脸权限,刷卡权限,人卡合一权限,人证比对权限,密码权限,照片\n";

std::string reply(const std::string& json)
{
    // Content-Length counts bytes, which is what size() gives for the UTF-8 text. A length that is
    // too large would leave the client waiting for the rest until its read limit.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(json.size()) + "\r\n\r\n" + json;
}

// The id= of a find's query, the personId= of a face upload, the "id" of a person line.
std::string idOf(const Received& r)
{
    // Returns the text between key and end, or nothing when the key is absent. If end does not
    // occur, substr stops at the end of the text. The calls for queries and forms append & so that
    // the last field is closed like the others: id=7& gives 7.
    const auto value = [](const std::string& text, const std::string& key, char end) {
        const auto at = text.find(key);
        if (at == std::string::npos)
            return std::string();
        const auto from = at + key.size();
        return text.substr(from, text.find(end, from) - from);
    };
    if (r.method == "GET")
        return value(r.target + "&", "id=", '&');
    if (r.target == "/face")
        return value(r.body + "&", "personId=", '&');
    return value(r.body, "\"id\":\"", '"');
}

// "GET find 7", "POST /person/create 7", "POST /face 7".
std::string step(const Received& r)
{
    if (r.method == "GET")
        return "find " + idOf(r);
    // Drops the leading slash, so /person/create for person 7 reads as person/create 7.
    // Terminal::refuse takes its keys with the slash.
    return r.target.substr(1) + " " + idOf(r);
}

// A terminal that keeps the persons created and updated, and answers find from them.
class Terminal {
public:
    // Runs on the fake server's thread while the test's thread calls add and refuse, hence the
    // lock over the whole answer. A lookup is answered first, from the stored persons, so it
    // cannot be refused; a refused create or update leaves the store as it was. What is neither,
    // such as a face upload, is accepted without being kept.
    std::string answer(const Received& r)
    {
        std::lock_guard lock(m_mutex);
        const std::string id = idOf(r);
        if (r.method == "GET") {
            const auto it = m_persons.find(id);
            if (it == m_persons.end())
                return reply(R"({"success":false,"msg":"no person","data":""})");
            return reply(R"({"success":true,"msg":"person found","data":[)" + it->second + "]}");
        }
        if (m_refuse.count(r.target + " " + id))
            return reply(R"({"success":false,"msg":"card taken","data":""})");
        if (r.target == "/person/create" || r.target == "/person/update") {
            const auto at = r.body.find("person=");
            // What find returns of it: id, the name as sent (percent-encoded), the card.
            const std::string person = r.body.substr(at + 7);
            // The opening mark is the key with one quote before it and quote, colon, quote after
            // it, so four characters more than the key: eight for name. Both members must be in
            // the request.
            const auto member = [&person](const std::string& key) {
                const auto from = person.find("\"" + key + "\":\"") + key.size() + 4;
                return person.substr(from, person.find('"', from) - from);
            };
            // Only these three members are stored, so a later find returns neither permissions nor
            // a face count, and an update of a person placed with add() loses the ones it had.
            // Tests that need them add the person again.
            m_persons[id] = R"({"id":")" + id + R"(","name":")" + member("name") + R"(","idcardNum":")" +
                            member("idcardNum") + R"("})";
            return reply(R"({"success":true,"msg":"person saved","data":""})");
        }
        return reply(R"({"success":true,"msg":"face registered","data":""})");
    }
    // The JSON is returned as it stands in the data array of a find, so the test decides which
    // members the terminal reports. An entry under the same ID is replaced.
    void add(const std::string& id, const std::string& json)
    {
        std::lock_guard lock(m_mutex);
        m_persons[id] = json;
    }
    // The key is the request's target and the ID with a blank between, such as /person/create 2.
    // It stays refused until this is called again with on set to false.
    void refuse(const std::string& what, bool on = true)
    {
        std::lock_guard lock(m_mutex);
        if (on)
            m_refuse.insert(what);
        else
            m_refuse.erase(what);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_persons;
    std::set<std::string> m_refuse;
};

// Opens the bulk import dialog by its button in a connected window, with a fake terminal
// answering, and offers the tests one way to run a sheet: write it with sheet(), start it with
// import(), then compare steps() and result().
class BulkImportTest : public ScratchDirWindowTest {
protected:
    BulkImportTest() : ScratchDirWindowTest("127.0.0.31") {}

    void SetUp() override
    {
        ScratchDirWindowTest::SetUp();
        terminal->setResponder([this](const Received& r) { return fake.answer(r); });
        // The dialog refuses to start a run in a window that is not connected, so SetUp connects
        // it first.
        markConnected();
        click(form->personsPage().ui.bulkImport);
        bulk = form->bulkImportDialog();
        ASSERT_NE(bulk, nullptr);
        QObject::connect(bulk, &faceTool::BulkImportDialog::runFinished, [this] { ++finishedRuns; });
    }

    // The bytes go to the file unchanged, since some sheets are GBK or not text at all. The full
    // path is returned, and the results file and scaled photos of a run are made beside it.
    QString sheet(const QString& name, const QByteArray& bytes)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // Starts the import of the sheet and waits for the run to end.
    void import(const QString& file, const QString& folder = QString())
    {
        bulk->sheetPath->setText(file);
        bulk->photoFolder->setText(folder);
        const int before = finishedRuns;
        click(bulk->start);
        waitForRun(before);
    }
    // A run that starts is under way when the click returns; one refused never starts.
    void waitForRun(int)
    {
        // Up to 1500 waits of 10 ms, some 15 seconds. qWait runs the event loop, which the dialog
        // needs to get on; a plain sleep would stall the run being waited for.
        for (int i = 0; i < 1500 && bulk->running(); ++i)
            QTest::qWait(10);
        EXPECT_FALSE(bulk->running());
    }
    std::vector<std::string> steps()
    {
        std::vector<std::string> out;
        for (const Received& r : terminal->requests())
            out.push_back(step(r));
        return out;
    }
    enrollTool::RowResult result(int row) { return bulk->model().row(row).result; }
    QString resultsText()
    {
        QFile file(bulk->resultsPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << bulk->resultsPath().toStdString();
        return QString::fromUtf8(file.readAll());
    }

    Terminal fake;
    faceTool::BulkImportDialog* bulk = nullptr;
    int finishedRuns = 0;
};

TEST_F(BulkImportTest, RequestsAreByteForByteThoseOfTheWindowsOwnButtons)
{
    const TForm1& ui = *form;
    const QString photo = jpeg(QStringLiteral("p.jpg"), 320, 400);
    // The window: create, choose the photo, upload it.
    ui.personsPage().ui.id->setText(QStringLiteral("20001"));
    ui.personsPage().ui.name->setText(QStringLiteral("李四 \"L\""));
    ui.personsPage().ui.idcardNum->setText(QStringLiteral("555"));
    ui.personsPage().ui.iDNumber->setText(QStringLiteral("110101"));
    // These two set the values that differ from the defaults: 人卡合一 becomes 2 and 刷卡 becomes 1. The
    // sheet row further down spells out the same five permissions as 是,否,是,否,否.
    ui.personsPage().ui.faceAndCardPermission->setChecked(true);
    ui.personsPage().ui.idCardPermission->setChecked(false);
    click(ui.personsPage().ui.createPerson);
    const Received windowCreate = terminal->waitForRequest();
    click(ui.personsPage().ui.findPerson);
    const Received windowFind = terminal->waitForRequest();
    // Entered again, so that the requests below do not depend on what the find put into the
    // fields.
    ui.personsPage().ui.name->setText(QStringLiteral("李四 \"L\""));
    ui.personsPage().ui.idcardNum->setText(QStringLiteral("555"));
    dialogs().fileAnswers.push_back(photo);
    click(ui.personsPage().ui.imgSelect);
    click(ui.personsPage().ui.createFace);
    const Received windowFace = terminal->waitForRequest();
    ui.personsPage().ui.name->setText(QStringLiteral("王五"));
    click(ui.personsPage().ui.personUpdate);
    const Received windowUpdate = terminal->waitForRequest();
    // The window's own upload leaves this file. It has to go first, or the check that the import
    // writes none would find the old one.
    QFile::remove(QStringLiteral("base64.txt"));

    // The same person from a sheet: the terminal does not know it yet.
    fake.add("x", "{}");
    // The window's create has already stored person 20001 in the fake, so finds are answered here
    // with no person; otherwise the import would not create it.
    terminal->setResponder([this](const Received& r) {
        return r.method == "GET" ? reply(R"({"success":false,"msg":"no person"})") : fake.answer(r);
    });
    terminal->clear();
    import(sheet(QStringLiteral("a.csv"),
                 QByteArray(kHeader) + "20001,\"李四 \"\"L\"\"\",555,110101,是,否,是,否,否,p.jpg\n"));
    std::vector<Received> sent = terminal->requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].raw, windowFind.raw);
    EXPECT_EQ(sent[1].raw, windowCreate.raw);
    EXPECT_EQ(sent[2].raw, windowFace.raw);
    EXPECT_FALSE(QFile::exists(QStringLiteral("base64.txt"))); // the single upload's copy only
    EXPECT_EQ(result(0).person, PersonState::Created);
    EXPECT_EQ(result(0).face, FaceState::Registered);

    // And an update of the person that is now there (its name changed in the sheet).
    terminal->setResponder([this](const Received& r) { return fake.answer(r); });
    // All nine values are given, because the sheet row below has only ID and name filled. The rest
    // of the update comes from this answer, and must match the window's update byte for byte.
    fake.add(
        "20001",
        R"({"id":"20001","name":"%E6%9D%8E%E5%9B%9B%20%22L%22","idcardNum":"555","iDNumber":"110101",)"
        R"("facePermission":2,"idCardPermission":1,"faceAndCardPermission":2,"iDPermission":1,"passwordPermission":1})");
    terminal->clear();
    import(sheet(QStringLiteral("b.csv"), QByteArray(kHeader) + "20001,王五,,,,,,,,\n"));
    sent = terminal->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].raw, windowUpdate.raw);
}

TEST_F(BulkImportTest, BadSheetsAndPhotosStopTheRunBeforeAnythingIsSent)
{
    jpeg(QStringLiteral("1.jpg"), 100, 100);
    jpeg(QStringLiteral("big.jpg"), 1080, 200);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* folder;
        const char* box;     // the box's text, after the file's path ("" when no box)
        const char* finding; // a line of the findings ("" when none)
    } cases[] = {
        {"empty.csv", QByteArray(), "", ": 文件是空的", ""},
        {"binary.csv", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), "", ": 不是文本文件", ""},
        {"noheader.csv", "1,张三\n", "", " 第1行: 没有表头：第一行应列出列名，至少有“人员ID”和“姓名”", ""},
        {"wide.csv", "人员ID,姓名\n1,张三\n2,李四,x\n", "", "", "第3行（2）: 有3列，表头有2列"},
        {"narrow.csv", "人员ID,姓名,IC卡\n1,张三\n", "", "", "第2行（1）: 有2列，表头有3列"},
        {"quote.csv", "人员ID,姓名\n1,\"张三\n", "", " 第2行: 引号没有闭合", ""},
        {"dup.csv", "人员ID,姓名\n1,张三\n1,李四\n", "", "", "第3行（1）: 人员ID重复（与第2行相同）"},
        {"noname.csv", "人员ID,姓名\n1,\n", "", "", "第2行（1）: 缺少姓名"},
        {"nophoto.csv", "人员ID,姓名,照片\n1,张三,none.jpg\n", "", "", "第2行（1）: 照片不存在: "},
        {"big.csv", "人员ID,姓名,照片\n1,张三,big.jpg\n", "", "",
         "第2行（1）: 照片分辨率过大（1080×200），需小于1080px"},
        {"folder.csv", "人员ID,姓名\n1,张三\n", "missing", ": 照片文件夹无法读取", ""},
    };
    // One refusal is queued, for the offer to scale big.jpg. With nothing queued a question is
    // answered yes, as the runs further down rely on, so another case that asked first would use
    // it up.
    dialogs().chooseAnswers.assign(1, false); // do not scale big.jpg
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = sheet(QString::fromUtf8(c.name), c.bytes);
        dialogs().shown.clear();
        import(file, c.folder[0] ? path(QString::fromUtf8(c.folder)) : QString());
        const QStringList boxes = dialogs().texts(QStringLiteral("info"));
        if (c.box[0]) {
            const QString named = c.folder[0] ? path(QString::fromUtf8(c.folder)) : file;
            EXPECT_EQ(boxes, QStringList{named + QString::fromUtf8(c.box)});
        } else {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
            EXPECT_TRUE(bulk->findings->toPlainText().contains(QString::fromUtf8(c.finding)))
                << bulk->findings->toPlainText().toStdString();
        }
        EXPECT_TRUE(bulk->findings->toPlainText().contains(QStringLiteral("未发送任何请求")));
    }
    EXPECT_TRUE(terminal->requests().empty());
}

TEST_F(BulkImportTest, GbkSheetsAndScaledPhotosGoOutAsTheWindowWouldSendThem)
{
    const QString big = jpeg(QStringLiteral("big.jpg"), 1600, 1200);
    QFile original(big);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    const QString file =
        sheet(QStringLiteral("gbk.csv"),
              QStringEncoder("GBK").encode(QStringLiteral("人员ID,姓名,照片\n7,张三,big.jpg\n")));
    import(file); // the scaling is offered and taken
    ASSERT_EQ(steps(), (std::vector<std::string>{"find 7", "person/create 7", "face 7"}));
    EXPECT_NE(terminal->requests()[1].body.find("\"name\":\"%E5%BC%A0%E4%B8%89\""), std::string::npos);
    // Scaled copies go to a folder named after the sheet, gbk.csv giving gbk.scaled. 1600 by 1200
    // becomes 1079 by 809, as 1200 × 1079 / 1600 is 809.25.
    const QString scaled = path(QStringLiteral("gbk.scaled/big.jpg"));
    EXPECT_EQ(enrollTool::jpegSize(scaled), QSize(1079, 809));
    // With the & that ends the field, the match covers the whole of the scaled file and not just
    // its beginning.
    EXPECT_NE(
        terminal->requests()[2].body.find("base64=" + dataTool::fileToFormBase64(scaled).toStdString() + "&"),
        std::string::npos);
    QFile again(big);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), before);
}

TEST_F(BulkImportTest, AnUpdateIsShownAndConfirmedFirstAndABlankCellWipesNothing)
{
    fake.add("30001", R"({"id":"30001","name":"%E5%BC%A0%E4%B8%89","idcardNum":"777"})");
    const QString file = sheet(QStringLiteral("u.csv"), "人员ID,姓名,IC卡\n30001,张三丰,\n30002,新人,1\n");

    // Declines the update. The import goes on regardless: person 30002 is new, needs no consent
    // and is created in the same run.
    dialogs().chooseAnswers.assign(1, false);
    import(file);
    const QStringList asked = dialogs().texts(QStringLiteral("choose"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("1位人员已在设备上。")));
    EXPECT_TRUE(asked[0].contains(
        QStringLiteral("\n第2行 30001: 姓名: “张三” → “张三丰”\n    设备不返回、表格也为空的: "
                       "身份证（将写为“”）、刷脸权限（将写为“2”）")))
        << asked[0].toStdString();
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 30001", "find 30002", "person/create 30002"}));
    EXPECT_EQ(result(0).person, PersonState::Declined);

    terminal->clear();
    dialogs().shown.clear();
    import(file); // confirmed this time; 30002 is done already
    // The question comes again because a declined row is not done. 30002 was created and recorded
    // by the first run, so it is not even looked up.
    EXPECT_EQ(dialogs().texts(QStringLiteral("choose")).size(), 1);
    ASSERT_EQ(steps(), (std::vector<std::string>{"find 30001", "person/update 30001"}));
    const std::string body = terminal->requests()[1].body;
    EXPECT_NE(body.find("\"idcardNum\":\"777\""), std::string::npos) << body; // kept, not wiped
    EXPECT_NE(body.find("\"name\":\"%E5%BC%A0%E4%B8%89%E4%B8%B0\""), std::string::npos) << body;
    EXPECT_EQ(result(0).person, PersonState::Updated);
}

TEST_F(BulkImportTest, AResumeAfterACancelSendsNothingTwice)
{
    for (const char* id : {"1", "2", "3"})
        jpeg(QString::fromLatin1(id) + QStringLiteral(".jpg"), 64, 64);
    const QString file = sheet(QStringLiteral("r.csv"), "人员ID,姓名\n1,甲\n2,乙\n3,丙\n");
    // Holds the terminal's answer to one request until the test lets go. The flag is atomic
    // because the server's thread sets it and the test's thread polls it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    terminal->setResponder([&](const Received& r) {
        if (step(r) == "person/create 2") {
            holding = true;
            released.wait(); // the request in flight when the operator cancels
        }
        return fake.answer(r);
    });
    // Started by hand, since import() returns only when the run has ended and the cancel must come
    // in the middle.
    bulk->sheetPath->setText(file);
    bulk->photoFolder->setText(path(QString()));
    click(bulk->start);
    for (int i = 0; i < 500 && !holding; ++i)
        QTest::qWait(10);
    ASSERT_TRUE(holding);
    // Cancel first, release second: the create of person 2 is then still unanswered when the run
    // is told to stop. Its answer is awaited and recorded, so row 2 ends as Created with the face
    // not run.
    click(bulk->cancel);
    release.set_value();
    waitForRun(0);
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 1", "find 2", "find 3", "person/create 1", "face 1",
                                                 "person/create 2"}));
    EXPECT_TRUE(result(0).succeeded());
    EXPECT_EQ(result(1).person, PersonState::Created);
    EXPECT_EQ(result(1).face, FaceState::NotRun);
    EXPECT_EQ(result(2).person, PersonState::NotRun);

    // A later run on the same sheet: row 1 is left alone, row 2 only gets its face.
    terminal->clear();
    import(file, path(QString()));
    // Face 2 goes out although the terminal now has person 2, because the earlier result says that
    // this face was never sent. Person 2 is unchanged, so there is no second create.
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 2", "find 3", "face 2", "person/create 3", "face 3"}));
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(result(row).succeeded()) << row;
}

TEST_F(BulkImportTest, ATimedOutRowIsFoundBeforeAnythingIsSentAgain)
{
    // The answer delayed by 700 ms below overruns the second limit, 300 ms, and stays within the
    // first, 2000 ms.
    bulk->setLimitsForTests({std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
    const QString file = sheet(QStringLiteral("t.csv"), "人员ID,姓名\n1,甲\n2,乙\n");
    terminal->setResponder([&](const Received& r) {
        std::string answer = fake.answer(r); // the terminal takes it, then answers too late
        if (step(r) == "person/create 1")
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return answer;
    });
    dialogs().chooseAnswers.assign(1, false); // stop when the terminal does not answer
    import(file);
    const QStringList asked = dialogs().texts(QStringLiteral("choose"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("设备没有正常应答：Read timed out")))
        << asked[0].toStdString();
    // TimedOut and not Failed: the terminal has stored the person, but the run cannot know that.
    // The next run has to ask before it sends.
    EXPECT_EQ(result(0).person, PersonState::TimedOut);
    EXPECT_EQ(result(1).person, PersonState::NotRun);
    // The terminal's late answer to the create ends before the next run.
    for (int i = 0; i < 200 && terminal->requests().size() < 3; ++i)
        QTest::qWait(10);

    terminal->setResponder([this](const Received& r) { return fake.answer(r); });
    terminal->clear();
    import(file);
    // Person 1 is there: found, not created again.
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 1", "find 2", "person/create 2"}));
    // The person found equals the sheet row, so the row counts as done without a request that
    // changes anything.
    EXPECT_EQ(result(0).person, PersonState::Unchanged);
}

TEST_F(BulkImportTest, PauseHoldsTheNextRequestAndAPasswordRefusalAsksFirst)
{
    const QString file = sheet(QStringLiteral("p.csv"), "人员ID,姓名\n1,甲\n2,乙\n");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    terminal->setResponder([&](const Received& r) {
        if (step(r) == "person/create 1") {
            holding = true;
            released.wait();
        }
        // Answered here and not by the fake, so person 2 is never stored. Unlike card taken in the
        // retry test, a password refusal interrupts the run with a question.
        if (step(r) == "person/create 2")
            return reply(R"({"success":false,"msg":"wrong password","data":""})");
        return fake.answer(r);
    });
    bulk->sheetPath->setText(file);
    click(bulk->start);
    for (int i = 0; i < 500 && !holding; ++i)
        QTest::qWait(10);
    ASSERT_TRUE(holding);
    click(bulk->pause);
    EXPECT_EQ(bulk->pause->text(), QStringLiteral("继续"));
    release.set_value();
    QTest::qWait(300);
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 1", "find 2", "person/create 1"})); // held
    EXPECT_TRUE(bulk->running());
    dialogs().chooseAnswers.assign(1, false);
    click(bulk->pause);
    waitForRun(0);
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 1", "find 2", "person/create 1", "person/create 2"}));
    EXPECT_EQ(
        dialogs().texts(QStringLiteral("choose")),
        QStringList{QStringLiteral("设备没有正常应答：设备拒绝了密码: wrong password\n\n继续导入，还是停止？"
                                   "每一行的结果都已记下，停止后再次导入会从未完成的行继续。")});
    EXPECT_EQ(result(1).person, PersonState::Failed);
}

TEST_F(BulkImportTest, RetryRunsOnlyTheFailedRows)
{
    const QString file = sheet(QStringLiteral("f.csv"), "人员ID,姓名,IC卡\n1,甲,11\n2,乙,22\n3,丙,33\n");
    fake.refuse("/person/create 2");
    import(file);
    EXPECT_EQ(result(1).person, PersonState::Failed);
    EXPECT_EQ(result(1).note, QStringLiteral("card taken"));
    EXPECT_TRUE(result(0).succeeded());
    EXPECT_TRUE(result(2).succeeded());
    // One summary block in the log, naming the failed row.
    EXPECT_TRUE(entries.join(QString()).contains(QStringLiteral("第3行 2: 失败，无照片: card taken\n")))
        << entries.join(u'|').toStdString();

    fake.refuse("/person/create 2", false);
    terminal->clear();
    const int before = finishedRuns;
    click(bulk->retry);
    waitForRun(before);
    // The retry looks the failed person up again before creating it; rows 1 and 3 are not even
    // looked up.
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 2", "person/create 2"}));
    EXPECT_TRUE(result(1).succeeded());

    // The results file of the retry has every row, and is a file of its own.
    QFile results(bulk->resultsPath());
    ASSERT_TRUE(results.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(results.readAll());
    // The header and three rows: the results of the rows that were not retried are written to the
    // new file too.
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 4);
    EXPECT_TRUE(text.contains(QStringLiteral("3,2,乙,已创建,无照片,person saved,")));
    EXPECT_EQ(QDir(path(QString())).entryList({QStringLiteral("f.results-*.csv")}).size(), 2);
}

TEST_F(BulkImportTest, AFolderAloneRegistersFacesOfPersonsTheTerminalHas)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("faces"))));
    jpeg(QStringLiteral("faces/41.jpg"), 50, 60);
    // The extension in capitals counts as a photo too, and the name before it is the person's ID.
    jpeg(QStringLiteral("faces/42.JPEG"), 50, 60);
    fake.add("41", R"({"id":"41","name":"%E7%94%B2","idcardNum":""})");
    import(QString(), path(QStringLiteral("faces")));
    // Without a sheet there is no name to create a person with, so 42, unknown to the terminal, is
    // looked up and then failed.
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 41", "find 42", "face 41"}));
    EXPECT_TRUE(result(0).succeeded());
    EXPECT_EQ(result(1).person, PersonState::Failed);
    EXPECT_EQ(result(1).note, QStringLiteral("设备上没有此人员，照片无处注册"));
    // The results file stands beside the folder.
    EXPECT_TRUE(bulk->resultsPath().startsWith(path(QStringLiteral("faces.results-"))));
}

TEST_F(BulkImportTest, APersonTheTerminalHasGetsNoFaceUnlessReplaceFacesIsTicked)
{
    ASSERT_EQ(bulk->findChild<QCheckBox*>(QStringLiteral("bulkReplaceFaces")), bulk->replaceFaces);
    EXPECT_EQ(bulk->replaceFaces->text(), QStringLiteral("更新已有人脸"));
    EXPECT_FALSE(bulk->replaceFaces->isChecked());
    for (const char* id : {"51", "52", "53", "54", "55"})
        jpeg(QString::fromLatin1(id) + QStringLiteral(".jpg"), 64, 80);
    // 51-53 are there with another card; 54 is not; 55 is there as the sheet has it.
    fake.add("51", R"({"id":"51","name":"%E7%94%B2","idcardNum":"1"})");
    // 52 reports one face and 53 reports none, while 51 and 55 report no count at all. Without a
    // count a face is assumed, so their photos are kept back.
    fake.add("52", R"({"id":"52","name":"%E4%B9%99","idcardNum":"1","faceCount":1})");
    fake.add("53", R"({"id":"53","name":"%E4%B8%99","idcardNum":"1","faceCount":0})");
    fake.add("55", R"({"id":"55","name":"%E6%88%8A","idcardNum":"5"})");
    const QString file =
        sheet(QStringLiteral("faces.csv"), "人员ID,姓名,IC卡\n51,甲,2\n52,乙,2\n53,丙,2\n54,丁,4\n55,戊,5\n");
    import(file, path(QString()));
    // Only the person who has no face yet (53, as the terminal counts) and the new one get one.
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 51", "find 52", "find 53", "find 54", "find 55",
                                                 "person/update 51", "person/update 52", "person/update 53",
                                                 "face 53", "person/create 54", "face 54"}));
    const QString kept = QStringLiteral("设备上已有此人员，照片未上传（勾选“更新已有人脸”才上传）");
    EXPECT_EQ(result(0).person, PersonState::Updated);
    EXPECT_EQ(result(0).face, FaceState::Kept);
    // The terminal's message and the reason for keeping the photo back share one note, joined by a
    // full-width semicolon. For result(4) no change was sent, so its note is the reason alone.
    EXPECT_EQ(result(0).note, QStringLiteral("person saved；") + kept);
    EXPECT_EQ(result(1).face, FaceState::Kept);
    EXPECT_EQ(result(2).face, FaceState::Registered);
    EXPECT_EQ(result(3).face, FaceState::Registered);
    EXPECT_EQ(result(4).person, PersonState::Unchanged);
    EXPECT_EQ(result(4).face, FaceState::Kept);
    EXPECT_EQ(result(4).note, kept);
    const QString text = resultsText();
    EXPECT_TRUE(text.contains(QStringLiteral("\r\n2,51,甲,已更新,未上传,person saved；") + kept + u','))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\r\n6,55,戊,无需更新,未上传,") + kept + u','))
        << text.toStdString();

    // Unticked, a later run leaves them as they are.
    terminal->clear();
    import(file, path(QString()));
    // Not even lookups: while the box is unticked a kept face counts as done.
    EXPECT_EQ(steps(), std::vector<std::string>{});

    // Ticked, the photos kept back go, and nothing else.
    bulk->replaceFaces->setChecked(true);
    terminal->clear();
    import(file, path(QString()));
    // 53 and 54 had their faces registered in the first run and are left out. No update goes with
    // the photos, since the first run already brought the cards in line with the sheet.
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"find 51", "find 52", "find 55", "face 51", "face 52", "face 55"}));
    for (int row = 0; row < 5; ++row) {
        EXPECT_TRUE(result(row).succeeded()) << row;
        EXPECT_EQ(result(row).face, FaceState::Registered) << row;
    }
    // And a person the terminal has with a changed card gets the photo too.
    fake.add("51", R"({"id":"51","name":"%E7%94%B2","idcardNum":"2","faceCount":1})");
    terminal->clear();
    import(sheet(QStringLiteral("again.csv"), "人员ID,姓名,IC卡\n51,甲,3\n"), path(QString()));
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 51", "person/update 51", "face 51"}));
}

TEST_F(BulkImportTest, EveryFindingIsListedAndABlockedStartClearsTheLastSheetsResults)
{
    import(sheet(QStringLiteral("good.csv"), "人员ID,姓名\n1,甲\n"));
    ASSERT_EQ(bulk->model().size(), 1);
    ASSERT_TRUE(bulk->status->text().startsWith(QStringLiteral("批量导入完成")));
    ASSERT_EQ(bulk->progress->value(), bulk->progress->maximum());

    terminal->clear();
    const QString bad =
        sheet(QStringLiteral("bad.csv"), "人员ID,姓名,IC卡\n2,乙\n3,,3\n4,丁,4,x\n3,丙,5\n6,己,6\n");
    import(bad);
    EXPECT_EQ(bulk->findings->toPlainText(), bad + QStringLiteral("（UTF-8）: 发现问题，未发送任何请求：\n"
                                                                  "第2行（2）: 有2列，表头有3列\n"
                                                                  "第3行（3）: 缺少姓名\n"
                                                                  "第4行（4）: 有4列，表头有3列\n"
                                                                  "第5行（3）: 人员ID重复（与第3行相同）"));
    EXPECT_EQ(bulk->model().size(), 0);
    EXPECT_EQ(bulk->status->text(), QString());
    EXPECT_EQ(bulk->progress->value(), 0);
    // Nothing of the last sheet is left to retry.
    click(bulk->retry);
    EXPECT_FALSE(bulk->running());
    EXPECT_TRUE(terminal->requests().empty());

    // 检查 lists the same, and clears as well.
    import(sheet(QStringLiteral("good2.csv"), "人员ID,姓名\n7,庚\n"));
    ASSERT_EQ(bulk->model().size(), 1);
    bulk->sheetPath->setText(bad);
    click(bulk->check);
    EXPECT_TRUE(
        bulk->findings->toPlainText().endsWith(QStringLiteral("第5行（3）: 人员ID重复（与第3行相同）")));
    EXPECT_EQ(bulk->model().size(), 0);
    EXPECT_EQ(bulk->status->text(), QString());
}

TEST_F(BulkImportTest, SkipBadRowsRunsTheGoodRowsAndReportsTheOthersAsSkipped)
{
    ASSERT_EQ(bulk->findChild<QCheckBox*>(QStringLiteral("bulkSkipBad")), bulk->skipBad);
    EXPECT_EQ(bulk->skipBad->text(), QStringLiteral("只导入无误的行"));
    EXPECT_FALSE(bulk->skipBad->isChecked());
    const QString file = sheet(QStringLiteral("s.csv"), "人员ID,姓名,IC卡\n1,甲,11\n2,,22\n3,丙\n4,丁,44\n");
    bulk->skipBad->setChecked(true);
    import(file);
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 1", "find 4", "person/create 1", "person/create 4"}));
    EXPECT_TRUE(bulk->findings->toPlainText().startsWith(
        file +
        QStringLiteral(
            "（UTF-8）: 4行，其中2行有问题，将跳过：\n第3行（2）: 缺少姓名\n第4行（3）: 有2列，表头有3列")))
        << bulk->findings->toPlainText().toStdString();
    // Skipped rows stay in the model at their place, so result(1) and result(2) are the two bad
    // ones and the later row keeps its index.
    ASSERT_EQ(bulk->model().size(), 4);
    EXPECT_TRUE(result(0).succeeded());
    EXPECT_EQ(result(1).person, PersonState::Skipped);
    EXPECT_EQ(result(1).face, FaceState::NotRun);
    EXPECT_EQ(result(1).note, QStringLiteral("缺少姓名"));
    EXPECT_EQ(result(2).person, PersonState::Skipped);
    EXPECT_EQ(result(2).note, QStringLiteral("有2列，表头有3列"));
    EXPECT_TRUE(result(3).succeeded());
    const QString text = resultsText();
    EXPECT_TRUE(text.contains(QStringLiteral("\r\n3,2,,已跳过,未执行,缺少姓名,"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\r\n4,3,丙,已跳过,未执行,有2列，表头有3列,")))
        << text.toStdString();
    // The header and four rows, the skipped ones included.
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 5);
    const QString log = entries.join(QString());
    EXPECT_TRUE(log.contains(QStringLiteral("创建2，更新0，人脸0，失败0，未执行0，跳过2，已完成（上次）0；")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("第3行 2: 已跳过，未执行: 缺少姓名\n"))) << log.toStdString();

    // The sheet's faults are no failures to retry.
    terminal->clear();
    click(bulk->retry);
    EXPECT_EQ(bulk->status->text(), QStringLiteral("没有失败的行"));
    EXPECT_TRUE(terminal->requests().empty());

    // Unticked, the same sheet sends nothing.
    bulk->skipBad->setChecked(false);
    import(file);
    // Persons 1 and 4 were done by the first run, and the sheet is still blocked: faults in its
    // other rows count whatever the earlier results say.
    EXPECT_TRUE(terminal->requests().empty());
    EXPECT_TRUE(bulk->findings->toPlainText().contains(QStringLiteral("发现问题，未发送任何请求")));
}

TEST_F(BulkImportTest, APhotoScaledOnceIsUsedAgainByLaterRuns)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("a"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("b"))));
    // Same file name in two folders, so both copies land in s.scaled, where the second has to take
    // the name big-2.jpg.
    jpeg(QStringLiteral("a/big.jpg"), 1600, 1200);
    jpeg(QStringLiteral("b/big.jpg"), 1200, 1600);
    const QString file = sheet(QStringLiteral("s.csv"), "人员ID,姓名,照片\n1,甲,a/big.jpg\n2,乙,b/big.jpg\n");
    fake.refuse("/face 2");
    import(file);
    const QDir scaled(path(QStringLiteral("s.scaled")));
    const QStringList copies{QStringLiteral("big-2.jpg"), QStringLiteral("big.jpg")};
    EXPECT_EQ(scaled.entryList(QDir::Files), copies);
    EXPECT_EQ(result(1).face, FaceState::Failed);

    fake.refuse("/face 2", false);
    for (int run = 0; run < 2; ++run) {
        terminal->clear();
        import(file);
        EXPECT_EQ(scaled.entryList(QDir::Files), copies);
    }
    // The second run sent the face that failed, from the copy the first run made.
    EXPECT_TRUE(result(1).succeeded());
    // Three imports and one question in each: the offer to scale covers both photos at once and is
    // made again even when the copies exist already.
    EXPECT_EQ(dialogs().texts(QStringLiteral("choose")).size(), 3);
}

TEST_F(BulkImportTest, TheBarIsNotFullWhileAQuestionIsOpenAndAPausedRunSaysSo)
{
    std::vector<std::pair<int, int>> atQuestion; // the bar's value and maximum
    // Called while a question is open, which is the moment when a full bar would tell the operator
    // that the run is over.
    dialogs().whileChoosing = [this, &atQuestion] {
        atQuestion.emplace_back(bulk->progress->value(), bulk->progress->maximum());
    };
    // The update question, after every lookup.
    fake.add("1", R"({"id":"1","name":"%E7%94%B2","idcardNum":""})");
    import(sheet(QStringLiteral("u.csv"), "人员ID,姓名\n1,甲乙\n"));
    ASSERT_EQ(dialogs().texts(QStringLiteral("choose")).size(), 1);
    ASSERT_EQ(atQuestion.size(), 1u);
    EXPECT_LT(atQuestion[0].first, atQuestion[0].second);
    EXPECT_EQ(bulk->progress->value(), bulk->progress->maximum()); // and full once the run is over

    // The go-on question, after the last row.
    terminal->setResponder([this](const Received& r) {
        // The refusal falls on the last row, so no row is left to run while the question is open,
        // and the bar must still be short of its maximum.
        if (step(r) == "person/create 3")
            return reply(R"({"success":false,"msg":"wrong password","data":""})");
        return fake.answer(r);
    });
    dialogs().chooseAnswers.assign(1, false);
    import(sheet(QStringLiteral("g.csv"), "人员ID,姓名\n2,乙\n3,丙\n"));
    ASSERT_EQ(atQuestion.size(), 2u);
    EXPECT_LT(atQuestion[1].first, atQuestion[1].second);

    // A pause while the terminal is asked who it has.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    terminal->setResponder([&](const Received& r) {
        if (step(r) == "find 4") {
            holding = true;
            released.wait();
        }
        return fake.answer(r);
    });
    terminal->clear();
    bulk->sheetPath->setText(sheet(QStringLiteral("p.csv"), "人员ID,姓名\n4,丁\n5,戊\n"));
    click(bulk->start);
    for (int i = 0; i < 500 && !holding; ++i)
        QTest::qWait(10);
    ASSERT_TRUE(holding);
    click(bulk->pause);
    // Nothing has been answered yet, so the count is 0 of 2 although the first lookup is on its
    // way.
    EXPECT_EQ(bulk->status->text(), QStringLiteral("正在查询设备上已有的人员 0/2（已暂停）"));
    EXPECT_EQ(bulk->progress->text(), QStringLiteral("0%（已暂停）"));
    release.set_value();
    // The lookup under way finishes despite the pause and is counted: one of two, which is the 50%
    // shown once the run goes on.
    for (int i = 0; i < 500 && !bulk->status->text().contains(QStringLiteral("1/2")); ++i)
        QTest::qWait(10);
    EXPECT_EQ(bulk->status->text(), QStringLiteral("正在查询设备上已有的人员 1/2（已暂停）"));
    QTest::qWait(200);
    EXPECT_EQ(steps(), std::vector<std::string>{"find 4"}); // held
    click(bulk->pause);
    EXPECT_EQ(bulk->status->text(), QStringLiteral("正在查询设备上已有的人员 1/2"));
    EXPECT_EQ(bulk->progress->text(), QStringLiteral("50%"));
    waitForRun(0);
    EXPECT_EQ(steps(), (std::vector<std::string>{"find 4", "find 5", "person/create 4", "person/create 5"}));
    EXPECT_EQ(bulk->progress->text(), QStringLiteral("100%"));
}

TEST_F(BulkImportTest, TheRunNeedsAConnectionAndReadsTheAddressAtItsStart)
{
    // This button label marks a window as not connected, and changing it is enough to undo
    // markConnected from SetUp.
    form->topGroup().ui.connect->setText(QStringLiteral("连接设备"));
    import(sheet(QStringLiteral("g.csv"), "人员ID,姓名\n1,甲\n"));
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")), QStringList{QStringLiteral("请先连接设备")});
    EXPECT_TRUE(terminal->requests().empty());
}

} // namespace
} // namespace faceToolTest
