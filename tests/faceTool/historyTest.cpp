// The page "通讯记录" through the real window: a command to the fake terminal on
// 127.0.0.16:8090 and pushes from a raw loopback client to the window's servers become rows
// whose detail holds the exact bytes; passwords stay masked in the table, the detail, the
// session files and the exports; refusals, photos, exports, the record table and the links.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <string>
#include <sys/stat.h>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "faceTool/redeliverDialog.h"
#include "faceTool/resendDialog.h"
#include "historyTool/historyModel.h"
#include "historyTool/recorder.h"
#include "historyTool/render.h"
#include "httpTool/server.h"
#include "httpTool/trace.h"
#include "sessionTool/journal.h"
#include "sessionTool/sessionFolder.h"
#include "tests/faceTool/windowFixture.h"
#include "tests/support/files.h"
#include "tests/support/freePort.h"
#include "tests/support/rawClient.h"

namespace faceToolTest {
namespace {

using json = nlohmann::json;
using historyTool::HistoryModel;

// Both ports are asked for in one call, so that the two servers get separate ones. The constants
// below read this vector while the program starts, which works because objects of one source file
// are initialised in the order they are written.
const std::vector<std::uint16_t> kFreePorts = testSupport::freePorts(2);
const quint16 kReceiverPort = kFreePorts[0];
const quint16 kHeartPort = kFreePorts[1];
const char* const kTerminal = "127.0.0.16";
// The Content-Length is written by hand and has to follow the body: {"success":true,"data":"x"} is
// 27 bytes. Tests compare recorded replies with this text byte for byte.
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n"
                           "{\"success\":true,\"data\":\"x\"}";

// Sends the request bytes as given and returns what the server sent back, head and body, for
// comparison with the recorded reply. A connection that fails is reported but does not stop the
// test, which then sees an empty or short answer.
std::string roundTrip(quint16 port, const std::string& request)
{
    testSupport::RawClient client(port, false, std::chrono::seconds(20),
                                  testSupport::RawClient::Silence::Ends);
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.readAll();
}

std::string post(const std::string& target, const json& body)
{
    // Dumped once, so that the length and the body come from the same text. The library keeps an
    // object's members sorted by name, so dumping an equal record again gives the same bytes,
    // which the redelivery test uses.
    const std::string text = body.dump();
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
}

// The members of a push as a terminal sends it, with the photo left empty. The default ip is not
// the fake terminal's; tests that need the push tied to it pass kTerminal. Tests add or replace
// members before post() turns the object into text.
json record(const std::string& personId, const std::string& ip = "10.0.0.99")
{
    return {{"deviceKey", "SN001"},
            {"personId", personId},
            {"time", "1650000000000"},
            {"ip", ip},
            {"path", "/p.jpg"},
            {"idcardNum", ""},
            {"model", "0"},
            {"aliveType", "1"},
            {"identifyType", "1"},
            {"base64", ""},
            {"newImgPath", "/n.jpg"},
            {"faceId", "f1"}};
}

// Simple CSV reading: quoted cells with doubled quotes, CR LF between rows.
std::vector<QStringList> readCsv(QString text)
{
    // Removes a byte order mark; left in, it would become part of the first header cell and break
    // the comparison of its title.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    std::vector<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                cell += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << cell;
            // Outside quotes a comma ends the cell. Inside them it was already taken as text
            // above, as are line breaks, so a cell holding a whole HTTP message stays one cell.
            cell.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            // A row is stored only at CR LF. A CR or LF by itself becomes part of the cell.
            row << cell;
            cell.clear();
            rows.push_back(row);
            row.clear();
            ++i;
        } else {
            cell += c;
        }
    }
    // A last row without its CR LF is not returned, so the row counts in the tests also prove that
    // the export ends its last line.
    return rows;
}

// What a text view shows of bytes: its lines end in "\n" alone.
QString shown(const std::string& bytes)
{
    return QString::fromStdString(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QByteArray wire(const historyTool::Message& message)
{
    // The head includes the empty line that ends it, so joining the two gives the message exactly
    // as it crossed the connection.
    return message.head + message.body;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened fails the test here and yields empty bytes; checks that some
    // text is absent would otherwise pass on it unnoticed.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Sends commands through the window's buttons and pushes through a raw client, calls settle() so
// that both have become rows, then looks at them in three ways: by the model, by the table's cells
// and by the detail of the selected row. The rows passed between the helpers are model rows.
class HistoryTest : public ServersWindowTest {
protected:
    HistoryTest() : ServersWindowTest(kTerminal, kReceiverPort, kHeartPort) {}

    void SetUp() override
    {
        ServersWindowTest::SetUp();
        // The standing answer to commands; tests that need other data replace it before they
        // click.
        terminal->replyWith(kReply);
    }
    HistoryModel& model() { return form->history(); }
    // The newest row of a kind.
    int rowOf(const QString& kind)
    {
        // Searched from the end, since rows are appended as exchanges finish. When nothing
        // matches, the test fails here and -1 comes back, which callers check before they use it
        // as an index.
        for (int row = model().rowCount() - 1; row >= 0; --row)
            if (model().at(row)->kind == kind)
                return row;
        ADD_FAILURE() << "no row of kind " << kind.toStdString();
        return -1;
    }
    // Makes the row current in the table, which is what fills the detail. The index goes through
    // the view because the table shows sorted and filtered rows; a row that is filtered out gives
    // an invalid index and fails.
    void select(int modelRow)
    {
        const QModelIndex index = form->historyView().mapFromSource(model().index(modelRow, 0));
        ASSERT_TRUE(index.isValid());
        form->historyPage().ui.historyTable->setCurrentIndex(index);
    }
    // Read from the model, not the view, so hidden columns, sorting and filters have no influence.
    QString cell(int modelRow, int column) { return model().index(modelRow, column).data().toString(); }
    QString requestText() { return form->historyPage().ui.historyRequest->toPlainText(); }
    QString replyText() { return form->historyPage().ui.historyReply->toPlainText(); }
    // Two command rows: 设置密码 (old7 to new9), then 设备信息.
    void sendPasswordChangeThenInfo()
    {
        markConnected();
        form->topGroup().ui.oldPass->setText(QStringLiteral("old7"));
        form->topGroup().ui.newPass->setText(QStringLiteral("new9"));
        click(form->topGroup().ui.setPass);
        // Waiting between the clicks keeps the order fixed: the password change becomes row 0 and
        // the device information row 1. It also takes each request off the terminal's queue, so a
        // later wait does not return an old one.
        terminal->waitForRequest();
        click(form->topGroup().ui.deviceInfo);
        terminal->waitForRequest();
        settle();
    }
};

TEST_F(HistoryTest, PageAfterTheFiveWithItsControls)
{
    ASSERT_EQ(form->ui.deviceCfg->count(), 7); // "设备列表" follows
    EXPECT_EQ(form->ui.deviceCfg->tabText(5), QStringLiteral("通讯记录"));
    EXPECT_EQ(form->ui.deviceCfg->widget(5), form->ui.historyPage);
    // Adding the history page must not change which page the window opens on.
    EXPECT_EQ(form->ui.deviceCfg->currentIndex(), 2);
    EXPECT_NE(form->findChild<QTableView*>(QStringLiteral("historyTable")), nullptr);
    EXPECT_NE(form->findChild<QWidget*>(QStringLiteral("historyDetail")), nullptr);
    EXPECT_NE(form->findChild<QTableView*>(QStringLiteral("recordTable")), nullptr);
}

TEST_F(HistoryTest, CommandAndPushWithTheirExactBytes)
{
    markConnected();
    startServers();
    click(form->topGroup().ui.deviceInfo);
    // What the terminal really received is the measure for the checks below; no expected request
    // is written by hand.
    const testSupport::Received sent = terminal->waitForRequest();
    const std::string push = post("/IdentifyCallBack", record("STRANGERBABY"));
    const std::string answered = roundTrip(kReceiverPort, push);
    settle();

    const int command = rowOf(QStringLiteral("command"));
    ASSERT_GE(command, 0);
    EXPECT_EQ(cell(command, HistoryModel::Way), QStringLiteral("发送"));
    EXPECT_EQ(cell(command, HistoryModel::Origin), QStringLiteral("设备信息"));
    EXPECT_EQ(cell(command, HistoryModel::Method), QStringLiteral("GET"));
    EXPECT_EQ(cell(command, HistoryModel::Target), QStringLiteral("/device/information?pass=•••"));
    EXPECT_EQ(cell(command, HistoryModel::Status), QStringLiteral("200"));
    // The size counts the bytes sent, with the real password, not the masked text that the path
    // column shows.
    EXPECT_EQ(cell(command, HistoryModel::RequestSize), QString::number(sent.raw.size()));
    EXPECT_EQ(cell(command, HistoryModel::ReplySize), QString::number(kReply.size()));

    // Raw, with the password shown: the bytes as they crossed the wire.
    const historyTool::ExchangePtr x = model().at(command);
    // The second argument asks for the password in clear. Without it the bytes would differ from
    // those sent, because the query carries it.
    EXPECT_EQ(wire(historyTool::requestOf(*x, true)), QByteArray::fromStdString(sent.raw));
    EXPECT_EQ(wire(historyTool::replyOf(*x)), QByteArray::fromStdString(kReply));
    select(command);
    form->historyPage().ui.historyRaw->setChecked(true);
    form->historyPage().ui.historyShowPass->setChecked(true);
    EXPECT_EQ(requestText(), shown(sent.raw));
    EXPECT_EQ(replyText(), shown(kReply));
    form->historyPage().ui.historyShowPass->setChecked(false);
    // The expected text is the real request with its password, "1", replaced by the mask, so the
    // rest of the message has to stay unchanged.
    QString masked = shown(sent.raw);
    masked.replace(QStringLiteral("pass=1"), QStringLiteral("pass=•••"));
    EXPECT_EQ(requestText(), masked);

    // The person ID STRANGERBABY makes this push a "stranger"; the same push with an ordinary ID,
    // such as 10086, is a "recognition".
    const int received = rowOf(QStringLiteral("stranger"));
    ASSERT_GE(received, 0);
    EXPECT_EQ(cell(received, HistoryModel::Way), QStringLiteral("接收"));
    EXPECT_EQ(cell(received, HistoryModel::Origin), QString::number(kReceiverPort));
    // The peer is the address the connection came from, not the "ip" member of the body, which
    // says 10.0.0.99.
    EXPECT_EQ(cell(received, HistoryModel::Peer), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(cell(received, HistoryModel::Target), QStringLiteral("/IdentifyCallBack"));
    EXPECT_EQ(cell(received, HistoryModel::Serial), QStringLiteral("SN001"));
    EXPECT_EQ(cell(received, HistoryModel::PersonId), QStringLiteral("STRANGERBABY"));
    EXPECT_EQ(cell(received, HistoryModel::Status), QStringLiteral("200"));
    // This push carries no password, so the masked form has to be equal to the bytes sent: masking
    // changes nothing else.
    EXPECT_EQ(wire(historyTool::requestOf(*model().at(received), false)), QByteArray::fromStdString(push));
    EXPECT_EQ(wire(historyTool::replyOf(*model().at(received))), QByteArray::fromStdString(answered));
    select(received);
    EXPECT_EQ(requestText(), shown(push));
    EXPECT_EQ(replyText(), shown(answered));
    // The readable form: JSON pretty-printed.
    form->historyPage().ui.historyRaw->setChecked(false);
    // Four spaces for one level of nesting. The comma shows that the member is not the last, as
    // the sorted body has further names after deviceKey.
    EXPECT_TRUE(requestText().contains(QStringLiteral("\n    \"deviceKey\": \"SN001\",\n")))
        << requestText().toStdString();
}

TEST_F(HistoryTest, PasswordsMaskedEverywhereButTheToggle)
{
    markConnected();
    // Small bodies go to the session folder too, for this test.
    historyTool::Bounds bounds;
    // Set before the command is sent, since the bound decides where its body is kept:
    // oldPass=old7&newPass=new9 is 25 bytes, above 8, so it goes to a file.
    bounds.spillAbove = 8;
    model().recorder().setBounds(bounds);
    form->topGroup().ui.oldPass->setText(QStringLiteral("old7"));
    form->topGroup().ui.newPass->setText(QStringLiteral("new9"));
    click(form->topGroup().ui.setPass);
    const testSupport::Received sent = terminal->waitForRequest();
    // Proves that the clear passwords went out. Without this the absence checks below could pass
    // on a request that never held them.
    ASSERT_EQ(sent.body, "oldPass=old7&newPass=new9");
    settle();
    const int row = rowOf(QStringLiteral("command"));
    ASSERT_GE(row, 0);
    const historyTool::ExchangePtr x = model().at(row);

    // Table and detail.
    for (int column = 0; column < HistoryModel::ColumnCount; ++column) {
        EXPECT_FALSE(cell(row, column).contains(QStringLiteral("old7")));
        EXPECT_FALSE(cell(row, column).contains(QStringLiteral("new9")));
    }
    select(row);
    // Both forms are built from the same message in different ways, so masking has to be shown for
    // each.
    for (bool raw : {false, true}) {
        form->historyPage().ui.historyRaw->setChecked(raw);
        EXPECT_FALSE(requestText().contains(QStringLiteral("old7")));
        EXPECT_FALSE(requestText().contains(QStringLiteral("new9")));
        EXPECT_TRUE(requestText().contains(QStringLiteral("•••")));
    }
    form->historyPage().ui.historyRaw->setChecked(false);
    // The readable form: a name/value table.
    EXPECT_TRUE(requestText().contains(QStringLiteral("oldPass\t•••\nnewPass\t•••\n")))
        << requestText().toStdString();
    form->historyPage().ui.historyShowPass->setChecked(true);
    // Fields in the readable form are name, tab and value, one to a line; the toggle changes the
    // values and nothing else.
    EXPECT_TRUE(requestText().contains(QStringLiteral("oldPass\told7\nnewPass\tnew9\n")));
    form->historyPage().ui.historyRaw->setChecked(true);
    EXPECT_EQ(requestText(), shown(sent.raw));
    // The file of this body is masked, as checked below, yet the exact bytes can still be
    // produced: the clear values are held in memory beside it.
    EXPECT_EQ(wire(historyTool::requestOf(*x, true)), QByteArray::fromStdString(sent.raw));
    form->historyPage().ui.historyShowPass->setChecked(false);

    // The body's file in the session folder: masked, the user's alone.
    ASSERT_TRUE(x->requestBody.onDisk());
    EXPECT_TRUE(x->requestBody.file.startsWith(form->sessionFolder()->path()));
    EXPECT_EQ(readFile(x->requestBody.file), QStringLiteral("oldPass=•••&newPass=•••").toUtf8());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(x->requestBody.file).constData(), &info), 0);
    // Owner read and write with nothing for group or others. The lower nine bits alone are
    // compared, as st_mode also holds the file's type.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The exports.
    dialogs().saveAnswers = {path(QStringLiteral("h.csv")), path(QStringLiteral("h.jsonl"))};
    click(form->historyPage().ui.historyExportCsv);
    click(form->historyPage().ui.historyExportJson);
    for (const QString& file : {path(QStringLiteral("h.csv")), path(QStringLiteral("h.jsonl"))}) {
        const QByteArray bytes = readFile(file);
        EXPECT_FALSE(bytes.contains("old7")) << file.toStdString();
        EXPECT_FALSE(bytes.contains("new9")) << file.toStdString();
        // The positive check matters as well: an export that simply left the body out would pass
        // the two lines before.
        EXPECT_TRUE(bytes.contains("oldPass=•••&newPass=•••")) << file.toStdString();
    }
}

// A person's password in a find reply, a password member deep in a push and the terminal's
// password standing in a reply's text reach no file: neither the journal, the history's body
// files, the two exports nor the saved log. The log view and "显示密码" keep the clear values
// in memory.
TEST_F(HistoryTest, NoPasswordReachesAFile)
{
    markConnected();
    historyTool::Bounds bounds;
    bounds.spillAbove = 8; // every body to the session folder
    model().recorder().setBounds(bounds);
    // The page's password field supplies the password of later commands too, as the find request
    // below shows, so this value becomes the terminal's password to look for.
    form->topGroup().ui.oldPass->setText(QStringLiteral("Dev1ce9Pw"));
    // The reply holds two kinds of secret: the terminal's password inside running text, where no
    // member name announces it, and a person's password in a member of that name.
    const std::string found = R"({"success":true,"msg":"checked with Dev1ce9Pw",)"
                              R"("data":[{"id":"7","name":"b","password":"P3rson 99"}]})";
    terminal->replyJson(found);
    click(form->personsPage().ui.findPerson);
    ASSERT_EQ(terminal->waitForRequest().target, "/person/find?pass=Dev1ce9Pw&id=10086");
    startServers();
    json push = record("10086");
    // A password two levels deep, with a capital letter in its name, and one that is a number:
    // name matching and masking have to cope with both.
    push["extra"] = {{"lock", {{"Password", "Push 77"}, {"pass", 7788}}}};
    roundTrip(kReceiverPort, post("/QRCodeCallback", push));
    settle();
    const QStringList clear{QStringLiteral("P3rson 99"), QStringLiteral("Dev1ce9Pw"),
                            QStringLiteral("Push 77")};
    // Three checks in one: the bytes are not empty, none of the secrets is in them, and the mask
    // is. The first and last are needed because an empty or truncated file also contains no
    // secret.
    const auto expectMasked = [&clear](const QByteArray& bytes, const QString& what) {
        EXPECT_FALSE(bytes.isEmpty()) << what.toStdString();
        for (const QString& secret : clear)
            EXPECT_FALSE(bytes.contains(secret.toUtf8()))
                << what.toStdString() << ": " << secret.toStdString();
        EXPECT_TRUE(bytes.contains(QStringLiteral("•••").toUtf8())) << what.toStdString();
    };

    // The view shows what it always showed.
    EXPECT_TRUE(entries.join(QString()).contains(QStringLiteral("\"password\":\"P3rson 99\"")));

    // Flushed first, so that the files read below hold the entries written so far.
    form->log().journal()->flush();
    QByteArray journal;
    // The journal can consist of several files; they are joined so that no part escapes the
    // search.
    for (const QString& part : form->log().journal()->files())
        journal += readFile(part);
    expectMasked(journal, QStringLiteral("journal"));
    // The quotes are escaped because the logged JSON is itself a text inside the journal's JSON.
    EXPECT_TRUE(journal.contains(QStringLiteral(R"(\"password\":\"•••\")").toUtf8()));

    const int lookup = rowOf(QStringLiteral("lookup"));
    const int pushed = rowOf(QStringLiteral("qrcode"));
    ASSERT_GE(lookup, 0);
    ASSERT_GE(pushed, 0);
    const historyTool::ExchangePtr x = model().at(lookup);
    ASSERT_TRUE(x->replyBody.onDisk());
    ASSERT_TRUE(model().at(pushed)->requestBody.onDisk());
    const QByteArray replyFile = readFile(x->replyBody.file);
    expectMasked(replyFile, QStringLiteral("reply body file"));
    EXPECT_TRUE(replyFile.contains(QStringLiteral(R"("password":"•••")").toUtf8()));
    const QByteArray pushFile = readFile(model().at(pushed)->requestBody.file);
    expectMasked(pushFile, QStringLiteral("push body file"));
    // The number 7788 is replaced by the mask as a text, so a numeric password does not slip
    // through for being no string.
    EXPECT_TRUE(pushFile.contains(QStringLiteral(R"({"Password":"•••","pass":"•••"})").toUtf8()))
        << pushFile.toStdString();
    expectMasked(x->requestHead, QStringLiteral("request head"));

    form->historyPage().ui.historyKind->setCurrentIndex(0);
    // One name for each of the three clicks below, in the same order: CSV, JSON Lines, saved log.
    dialogs().saveAnswers = {path(QStringLiteral("h.csv")), path(QStringLiteral("h.jsonl")),
                             path(QStringLiteral("session.log"))};
    click(form->historyPage().ui.historyExportCsv);
    click(form->historyPage().ui.historyExportJson);
    click(form->logArea().ui.saveLog);
    ASSERT_EQ(dialogs().texts(QStringLiteral("error")), QStringList());
    expectMasked(readFile(path(QStringLiteral("h.csv"))), QStringLiteral("CSV export"));
    expectMasked(readFile(path(QStringLiteral("h.jsonl"))), QStringLiteral("JSON Lines export"));
    const QByteArray saved = readFile(path(QStringLiteral("session.log")));
    expectMasked(saved, QStringLiteral("saved log"));
    EXPECT_TRUE(saved.contains(QStringLiteral(R"("password":"•••")").toUtf8()));

    // "显示密码": both ways, from memory.
    select(lookup);
    form->historyPage().ui.historyRaw->setChecked(true);
    EXPECT_FALSE(replyText().contains(QStringLiteral("P3rson 99")));
    form->historyPage().ui.historyShowPass->setChecked(true);
    EXPECT_TRUE(requestText().contains(QStringLiteral("pass=Dev1ce9Pw&id=")));
    EXPECT_TRUE(replyText().contains(QStringLiteral(R"("password":"P3rson 99")")))
        << replyText().toStdString();
    select(pushed);
    // The raw and password switches stay as they were when another row is selected, so the push is
    // shown in clear without a further click.
    EXPECT_TRUE(requestText().contains(QStringLiteral(R"("Password":"Push 77","pass":7788)")))
        << requestText().toStdString();
}

TEST_F(HistoryTest, ThePersonLookupIsARowAndNamesThePerson)
{
    startServers();
    terminal->replyJson(R"({"success":true,"data":[{"id":"10086","name":"张三"}]})");
    // The push names the fake terminal as its source, so the lookup of person 10086 goes there and
    // finds the reply prepared above.
    roundTrip(kReceiverPort, post("/IdentifyCallBack", record("10086", kTerminal)));
    settle();
    const int lookup = rowOf(QStringLiteral("lookup"));
    const int recognition = rowOf(QStringLiteral("recognition"));
    ASSERT_GE(lookup, 0);
    ASSERT_GE(recognition, 0);
    EXPECT_EQ(cell(lookup, HistoryModel::Way), QStringLiteral("发送"));
    EXPECT_EQ(cell(lookup, HistoryModel::Origin), QStringLiteral("人员查询"));
    EXPECT_EQ(cell(lookup, HistoryModel::Target), QStringLiteral("/person/find?pass=•••&id=10086"));
    EXPECT_EQ(cell(lookup, HistoryModel::Peer), QString::fromLatin1(kTerminal));
    EXPECT_EQ(cell(recognition, HistoryModel::PersonName), QStringLiteral("张三"));
    // The lookup ends before the recognition is answered.
    EXPECT_LT(lookup, recognition);
}

TEST_F(HistoryTest, RefusalsAndPutAreRows)
{
    startServers();
    // The first request announces 999999999 bytes and sends two; it has to be refused from its
    // head, without waiting for the rest. The second is answered with 200 and still counts as
    // refused, so the kind cannot be read off the status.
    const struct {
        std::string request;
        std::string method;
        int status;
    } cases[] = {
        {"POST /IdentifyCallBack HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n{}", "POST", 413},
        {"PUT /HeartBeat HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", "PUT", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string answered = roundTrip(kReceiverPort, c.request);
        settle();
        // One exchange was made since the last pass, so the newest row belongs to this case.
        const int row = model().rowCount() - 1;
        ASSERT_GE(row, 0);
        EXPECT_EQ(model().at(row)->kind, QStringLiteral("refused"));
        EXPECT_EQ(cell(row, HistoryModel::Kind), QStringLiteral("已拒绝"));
        EXPECT_EQ(cell(row, HistoryModel::Method), QString::fromStdString(c.method));
        EXPECT_EQ(cell(row, HistoryModel::Status), QString::number(c.status));
        select(row);
        form->historyPage().ui.historyRaw->setChecked(true);
        EXPECT_EQ(replyText(), shown(answered));
        // The window's own refusals are recorded as they were sent, byte for byte, as ordinary
        // answers are.
        EXPECT_EQ(wire(historyTool::replyOf(*model().at(row))), QByteArray::fromStdString(answered));
    }
}

// A command whose connection was refused is a row with its method, path and the failure, and its
// detail shows what was to be sent.
TEST_F(HistoryTest, RefusedConnectionShowsTheRequestAndTheFailure)
{
    markConnected();
    // Destroying the terminal closes its listening socket, so the next connection is refused at
    // once rather than running into a timeout.
    terminal.reset(); // nothing listens on the address any more
    form->personsPage().ui.id->setText(QStringLiteral("10086"));
    click(form->personsPage().ui.presonDelete);
    settle();
    ASSERT_EQ(model().rowCount(), 1);
    EXPECT_EQ(cell(0, HistoryModel::Method), QStringLiteral("POST"));
    EXPECT_EQ(cell(0, HistoryModel::Target), QStringLiteral("/person/delete"));
    // Zero, because no byte left: the detail below shows the request that was prepared, not one
    // that was sent.
    EXPECT_EQ(cell(0, HistoryModel::RequestSize), QStringLiteral("0"));
    EXPECT_TRUE(cell(0, HistoryModel::Status).startsWith(QStringLiteral("Connection refused")))
        << cell(0, HistoryModel::Status).toStdString();
    select(0);
    form->historyPage().ui.historyRaw->setChecked(true);
    const QString request = requestText();
    // The first line tells the reader that the request was not sent; what follows is the request
    // in its usual form, password masked.
    EXPECT_TRUE(request.startsWith(
        QStringLiteral("（未发出：连接失败，以下是要发送的请求）\nPOST /person/delete HTTP/1.1\n")))
        << request.toStdString();
    EXPECT_TRUE(request.endsWith(QStringLiteral("\n\npass=•••&id=10086"))) << request.toStdString();
    EXPECT_FALSE(request.contains(QStringLiteral("pass=1")));
    EXPECT_TRUE(replyText().contains(QStringLiteral("连接失败,请确认设备是否在同一网络内")))
        << replyText().toStdString();
}

TEST_F(HistoryTest, PhotoShownAndSavedAsSent)
{
    startServers();
    // A real JPEG made in memory. The unusual shape, 320 by 200, shows below that the picture was
    // decoded from this push and not scaled.
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 60));
    QByteArray jpeg;
    // Writes into the byte array itself, so after the save it holds the finished file.
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&buffer, "JPEG"));
    json body = record("STRANGERBABY");
    body["base64"] = jpeg.toBase64().toStdString();
    roundTrip(kReceiverPort, post("/IdentifyCallBack", body));
    settle();
    select(rowOf(QStringLiteral("stranger")));
    ASSERT_FALSE(form->historyPage().ui.historyPhoto->pixmap().isNull());
    EXPECT_EQ(form->historyPage().ui.historyPhoto->pixmap().size(), QSize(320, 200));
    dialogs().saveAnswers = {path(QStringLiteral("photo.jpg"))};
    click(form->historyPage().ui.historySavePhoto);
    // Equal bytes mean that the photo is stored as it was sent. Decoding and saving it again as
    // JPEG would give a different file.
    EXPECT_EQ(readFile(path(QStringLiteral("photo.jpg"))), jpeg);
    EXPECT_TRUE(dialogs().texts(QStringLiteral("error")).isEmpty());

    // The photos of the rows shown, named by time, kind and person ID.
    dialogs().saveAnswers = {path(QStringLiteral("photos"))};
    click(form->historyPage().ui.historyExportPhotos);
    const QStringList files = QDir(path(QStringLiteral("photos"))).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].contains(QStringLiteral("_stranger_STRANGERBABY_"))) << files[0].toStdString();
    EXPECT_EQ(readFile(path(QStringLiteral("photos/") + files[0])), jpeg);
}

TEST_F(HistoryTest, ExportsHoldTheFilteredRows)
{
    startServers();
    json qr = record("10086");
    // A value beginning with '=' would be run as a formula by a spreadsheet. Here it comes from
    // the terminal's side, so the export has to disarm it.
    qr["deviceKey"] = "=HYPERLINK(\"http://x\")";
    qr["QRdata"] = "=1+2";
    roundTrip(kReceiverPort, post("/QRCodeCallback", qr));
    roundTrip(kReceiverPort, post("/QRCodeCallback", record("10087")));
    roundTrip(kReceiverPort,
              post("/eventCallBack", json{{"deviceKey", "SN001"},
                                          {"time", "1650000000000"},
                                          {"ip", "10.0.0.99"},
                                          {"event", {{"eventType", 1}, {"signalSource", 1}}}}));
    settle();
    ASSERT_EQ(model().rowCount(), 3);
    EXPECT_EQ(form->historyPage().ui.historyStatus->text(), QStringLiteral("共 3 条"));
    form->historyPage().ui.historyFilter->setText(QStringLiteral("eventCallBack"));
    EXPECT_EQ(form->historyPage().ui.historyStatus->text(), QStringLiteral("显示 1 / 共 3 条"));
    form->historyPage().ui.historyFilter->clear();
    EXPECT_EQ(form->historyPage().ui.historyStatus->text(), QStringLiteral("共 3 条"));
    // Looked up by the kind's key rather than by position or label, so a reordered or renamed
    // entry does not break the test.
    form->historyPage().ui.historyKind->setCurrentIndex(
        form->historyPage().ui.historyKind->findData(QStringLiteral("qrcode")));
    // The event is filtered out and two QR rows remain; the exports below have to hold these two,
    // not the three of the model.
    ASSERT_EQ(form->historyView().rowCount(), 2);
    EXPECT_EQ(form->historyPage().ui.historyStatus->text(), QStringLiteral("显示 2 / 共 3 条"));

    dialogs().saveAnswers = {path(QStringLiteral("qr.csv")), path(QStringLiteral("qr.jsonl"))};
    click(form->historyPage().ui.historyExportCsv);
    click(form->historyPage().ui.historyExportJson);
    const auto rows = readCsv(QString::fromUtf8(readFile(path(QStringLiteral("qr.csv")))));
    ASSERT_EQ(rows.size(), 3u);
    const QStringList header = rows[0];
    // The model's columns followed by two more, the request and the reply in full.
    EXPECT_EQ(header.size(), HistoryModel::ColumnCount + 2);
    EXPECT_EQ(header.at(HistoryModel::Serial), QStringLiteral("设备序列号"));
    EXPECT_EQ(header.mid(HistoryModel::ColumnCount),
              (QStringList{QStringLiteral("请求"), QStringLiteral("回复")}));
    for (const QStringList& row : rows)
        EXPECT_EQ(row.size(), header.size());
    // In the view's order (newest first when their times differ): found by person.
    const auto rowOf = [&rows](const QString& person) {
        for (std::size_t i = 1; i < rows.size(); ++i)
            if (rows[i].at(HistoryModel::PersonId) == person)
                return rows[i];
        return QStringList();
    };
    ASSERT_FALSE(rowOf(QStringLiteral("10086")).isEmpty());
    ASSERT_FALSE(rowOf(QStringLiteral("10087")).isEmpty());
    // The apostrophe in front makes a spreadsheet take the cell as text. SN001 below stays without
    // one, so it is added only where a value needs it.
    EXPECT_EQ(rowOf(QStringLiteral("10086")).at(HistoryModel::Serial),
              QStringLiteral("'=HYPERLINK(\"http://x\")"));
    EXPECT_EQ(rowOf(QStringLiteral("10087")).at(HistoryModel::Serial), QStringLiteral("SN001"));

    const QList<QByteArray> lines = readFile(path(QStringLiteral("qr.jsonl"))).split('\n');
    ASSERT_EQ(lines.size(), 3); // two objects and the empty rest after the last line break
    EXPECT_TRUE(lines[2].isEmpty());
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error{};
        const QJsonDocument line = QJsonDocument::fromJson(lines[i], &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        ASSERT_TRUE(line.isObject());
        EXPECT_EQ(line.object().value(QStringLiteral("kind")).toString(), QStringLiteral("qrcode"));
        EXPECT_EQ(line.object().value(QStringLiteral("target")).toString(),
                  QStringLiteral("/QRCodeCallback"));
    }
    // Either line may hold it, since the order of two rows with nearly the same time is not fixed.
    EXPECT_TRUE(lines[0].contains("=1+2") || lines[1].contains("=1+2"));
}

// Every export is the user's alone (0600) and put in place whole: a link planted at the chosen
// name is replaced, its target untouched; a write that fails (the disk full) leaves the file
// that was there as it was.
TEST_F(HistoryTest, ExportsArePrivateWholeAndNeverThroughALink)
{
    markConnected();
    startServers();
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(20, 130, 60));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&buffer, "JPEG"));
    json body = record("STRANGERBABY");
    body["base64"] = jpeg.toBase64().toStdString();
    roundTrip(kReceiverPort, post("/IdentifyCallBack", body));
    terminal->replyJson(R"({"success":true,"data":{"records":[{"personId":"7","time":1650000000000}]}})");
    click(form->personsPage().ui.recordFind);
    // The record table must hold a row before its export is tried below, or there would be nothing
    // to write.
    ASSERT_EQ(form->records().rowCount(), 1);
    settle();
    // The photo button works on the selected row, so the push with the picture has to be current.
    select(rowOf(QStringLiteral("stranger")));

    struct Case {
        QPushButton* button;
        QString name;
    };
    const Case cases[] = {{form->historyPage().ui.historyExportCsv, QStringLiteral("h.csv")},
                          {form->historyPage().ui.historyExportJson, QStringLiteral("h.jsonl")},
                          {form->personsPage().ui.recordExport, QStringLiteral("records.csv")},
                          {form->historyPage().ui.historySavePhoto, QStringLiteral("photo.jpg")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString target = path(c.name);
        const QString elsewhere = path(c.name + QStringLiteral(".elsewhere"));
        testSupport::putFile(elsewhere, "kept");
        // The chosen name is made a link to the other file. Writing through it would change
        // "elsewhere", which the checks after the click rule out.
        ASSERT_TRUE(QFile::link(elsewhere, target));
        dialogs().saveAnswers = {target};
        click(c.button);
        EXPECT_EQ(dialogs().texts(QStringLiteral("error")), QStringList());
        // The name is an ordinary file now: the link itself was replaced, and the file it pointed
        // to still says "kept".
        EXPECT_FALSE(testSupport::isSymLink(target));
        EXPECT_EQ(testSupport::fileMode(target), 0600);
        EXPECT_EQ(testSupport::fileBytes(elsewhere), QByteArray("kept"));
        const QByteArray written = testSupport::fileBytes(target);
        EXPECT_FALSE(written.isEmpty());

        {
            // Lets no file grow beyond 8 bytes, less than any of these exports, so the write fails
            // part way. The limit lasts to the end of this block and is gone before the checks
            // read files again.
            const testSupport::FileSizeLimit full(8);
            dialogs().saveAnswers = {target};
            click(c.button);
        }
        const QStringList errors = dialogs().texts(QStringLiteral("error"));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(QStringLiteral("无法写入 ") + target)) << errors[0].toStdString();
        // The failed export must leave the earlier one whole, so a partly written file may not
        // stand under this name at any end of the attempt.
        EXPECT_EQ(testSupport::fileBytes(target), written);
        dialogs().shown.clear();
    }
    EXPECT_EQ(readFile(path(QStringLiteral("photo.jpg"))), jpeg);

    dialogs().saveAnswers = {path(QStringLiteral("photos"))};
    click(form->historyPage().ui.historyExportPhotos);
    // Hidden files are listed too, so a temporary file left behind in the folder would raise the
    // count above one.
    const QStringList photos = QDir(path(QStringLiteral("photos"))).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(photos.size(), 1);
    EXPECT_EQ(testSupport::fileMode(path(QStringLiteral("photos/")) + photos[0]), 0600);
}

TEST_F(HistoryTest, RegistrationPhotoLinkedToTheCommand)
{
    markConnected();
    startServers();
    form->personsPage().ui.id->setText(QStringLiteral("10086"));
    click(form->personsPage().ui.deviceRegFace);
    terminal->waitForRequest();
    // The photo push carries the same person and the terminal's own address as the command before
    // it; the link between the two rows is made from this.
    roundTrip(kReceiverPort, post("/ImgRegCallBack", record("10086", kTerminal)));
    settle();
    const int command = rowOf(QStringLiteral("command"));
    const int photo = rowOf(QStringLiteral("registration-photo"));
    ASSERT_GE(command, 0);
    ASSERT_GE(photo, 0);
    // Each row says what the other is, with its number.
    EXPECT_EQ(cell(command, HistoryModel::Related), QStringLiteral("注册照 #%1").arg(model().at(photo)->id));
    EXPECT_EQ(cell(photo, HistoryModel::Related),
              QStringLiteral("设备拍照 #%1").arg(model().at(command)->id));
    EXPECT_EQ(cell(command, HistoryModel::Origin), QStringLiteral("设备拍照"));

    // A click on "related" jumps to the other row.
    select(photo);
    const QModelIndex related =
        form->historyView().mapFromSource(model().index(photo, HistoryModel::Related));
    // The signal is sent directly in place of a mouse click, with the cell of the "related" column
    // as its index; where that cell lies on the screen does not matter.
    emit form->historyPage().ui.historyTable->clicked(related);
    // The current index belongs to the view, so it is mapped back before it is compared with a
    // model row.
    EXPECT_EQ(form->historyView().mapToSource(form->historyPage().ui.historyTable->currentIndex()).row(),
              command);
}

TEST_F(HistoryTest, TaskResultLinkedToItsTask)
{
    // Both boxes are set before the servers start, so that they run with heartbeat and tasks
    // switched on from the first request.
    form->heartbeatPage().ui.startHeartBeat->setChecked(true);
    form->heartbeatPage().ui.goOn->setChecked(true);
    startServers();
    // The sample task handed out carries "taskNo":"TASK-001"; its result names it.
    roundTrip(kHeartPort, post("/setTaskInterfaceAddress", json{{"deviceKey", "SN001"}}));
    // From here on "form" is this request body, not the window. The lines below therefore go
    // through model() and cell(), and whatever needs the window has to stand above.
    const std::string form = "deviceKey=SN001&result=1&taskNo=TASK-001";
    roundTrip(kHeartPort, "POST /setTaskProcessingResultsAddress HTTP/1.1\r\nHost: x\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(form.size()) + "\r\n\r\n" + form);
    settle();
    const int task = rowOf(QStringLiteral("task"));
    const int result = rowOf(QStringLiteral("task-result"));
    ASSERT_GE(task, 0);
    ASSERT_GE(result, 0);
    EXPECT_EQ(model().at(task)->taskNo, QStringLiteral("TASK-001"));
    // The link holds in both directions, by the rows' numbers rather than by their positions,
    // which sorting would change.
    EXPECT_EQ(model().at(task)->related, model().at(result)->id);
    EXPECT_EQ(model().at(result)->related, model().at(task)->id);
    EXPECT_EQ(cell(task, HistoryModel::Related), QStringLiteral("任务结果 #%1").arg(model().at(result)->id));
    EXPECT_EQ(cell(result, HistoryModel::Related), QStringLiteral("任务 #%1").arg(model().at(task)->id));
    EXPECT_EQ(cell(result, HistoryModel::Serial), QStringLiteral("SN001"));
    EXPECT_EQ(cell(task, HistoryModel::Origin), QString::number(kHeartPort));
}

// Exchanges reach the history as they end, a slow one after a quicker later one: sorted by 时间
// the rows follow the time shown, either way.
TEST_F(HistoryTest, SortingByTimeFollowsTheTimeShown)
{
    constexpr qint64 kBase = 1'650'000'000'000;
    // The order is neither rising nor falling, so rows shown in the order of arrival would fail
    // both comparisons below.
    for (const qint64 offset : {3000, 1000, 2000}) {
        httpTool::ExchangeTrace t;
        t.incoming = true;
        t.startedAt = kBase + offset;
        t.peer = QStringLiteral("127.0.0.1");
        t.port = kHeartPort;
        t.request = "POST /heartbeat HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
        t.reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        t.status = 200;
        t.tags.append({QStringLiteral("kind"), QStringLiteral("heartbeat")});
        // Finished exchanges are handed straight to the recorder: real requests could not be given
        // start times chosen to the millisecond.
        model().recorder().take(std::move(t));
    }
    ASSERT_TRUE(model().recorder().waitUntilWritten(std::chrono::seconds(10)));
    model().flush();
    ASSERT_EQ(model().rowCount(), 3);
    // Formats the time in local time, with the same pattern as the column, so the expectation
    // holds in any time zone.
    const auto at = [](qint64 offset) {
        return QDateTime::fromMSecsSinceEpoch(kBase + offset)
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    };
    const auto shownTimes = [this] {
        QStringList times;
        // Read through the view, as it is the view's order that is being tested; the model keeps
        // the order of arrival.
        for (int row = 0; row < form->historyView().rowCount(); ++row)
            times << form->historyView().index(row, HistoryModel::Time).data().toString();
        return times;
    };
    // As the page starts: oldest first.
    EXPECT_EQ(shownTimes(), (QStringList{at(1000), at(2000), at(3000)}));
    form->historyPage().ui.historyTable->sortByColumn(HistoryModel::Time, Qt::DescendingOrder);
    EXPECT_EQ(shownTimes(), (QStringList{at(3000), at(2000), at(1000)}));
    form->historyPage().ui.historyTable->sortByColumn(HistoryModel::Time, Qt::AscendingOrder);
    EXPECT_EQ(shownTimes(), (QStringList{at(1000), at(2000), at(3000)}));
}

// At the window's default size the page is narrow: the detail goes below the table, which shows
// 时间, 方向, 类型, 路径 and 状态 whole; a wide page has the detail beside the table again.
TEST_F(HistoryTest, AtTheDefaultSizeTheDetailGoesBelowAndTheFirstColumnsShow)
{
    // The page has to be the visible one, since the layout of a hidden page is not brought up to
    // date.
    form->ui.deviceCfg->setCurrentWidget(form->ui.historyPage);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::processEvents();
    auto* split = form->historyPage().findChild<QSplitter*>(QStringLiteral("historySplit"));
    ASSERT_NE(split, nullptr);
    QTableView* table = form->historyPage().ui.historyTable;
    QHeaderView* header = table->horizontalHeader();
    const struct {
        QSize size;
        Qt::Orientation detail;
    } cases[] = {{QSize(885, 678), Qt::Vertical}, {QSize(1600, 900), Qt::Horizontal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
        form->resize(c.size);
        // Handling the resize can post further layout work, such as that of the splitter after it
        // turns; the second call takes care of it before positions are measured.
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(split->orientation(), c.detail);
        for (const int column : {HistoryModel::Time, HistoryModel::Way, HistoryModel::Kind,
                                 HistoryModel::Target, HistoryModel::Status}) {
            const std::string title = HistoryModel::columnTitle(column).toStdString();
            EXPECT_FALSE(header->isSectionHidden(column)) << title;
            // A negative position would mean that the column is scrolled out on the left. Together
            // with the check of its right edge this says that the column is visible over its full
            // width.
            EXPECT_GE(header->sectionViewportPosition(column), 0) << title;
            EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
                      table->viewport()->width())
                << title;
        }
        // The detail keeps a useful share of the page, and the table room for three rows or more.
        EXPECT_GE(c.detail == Qt::Vertical ? form->historyPage().ui.historyDetail->height()
                                           : form->historyPage().ui.historyDetail->width(),
                  90);
        EXPECT_GE(table->viewport()->height(), 3 * table->verticalHeader()->defaultSectionSize());
    }
}

// "取消" in the resend dialog cuts off the request under way while the rest of the window takes
// no input; the dialog's result line says how each send went, a failure included (no box).
TEST_F(HistoryTest, ResendCancelCutsOffTheRequestAndTheResultShowsInTheDialog)
{
    form->ui.deviceCfg->setCurrentWidget(form->ui.historyPage);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    markConnected();
    click(form->topGroup().ui.deviceInfo);
    terminal->waitForRequest();
    settle();
    const int row = rowOf(QStringLiteral("command"));
    ASSERT_GE(row, 0);
    select(row);
    click(form->historyPage().ui.historyResend);
    faceTool::ResendDialog* resend = form->historyPage().resendDialog();
    ASSERT_NE(resend, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(resend));

    // The terminal takes the request and stays silent, so the send remains under way until it is
    // cancelled.
    terminal->setBehaviour(testSupport::FakeTerminal::Behaviour::NeverAnswer);
    QString duringSend;
    bool senderWaited = false;
    // The click on the send button returns only when the send has ended, and the window handles
    // events meanwhile. This timer therefore runs in the middle of the send and plays the user. It
    // stores what it saw in local variables, which are checked after the click returns.
    QTimer::singleShot(0, resend, [&] {
        terminal->waitForRequest();
        duringSend = resend->ui.resendResult->text();
        senderWaited = !resend->ui.resendSend->isEnabled();
        // A click elsewhere in the window is not taken; the dialog's 取消 is.
        QTest::mouseClick(form->historyPage().ui.historyRaw, Qt::LeftButton);
        QTest::mouseClick(resend->ui.resendCancel, Qt::LeftButton);
    });
    click(resend->ui.resendSend);
    // These two were taken during the send; the checks after them describe the dialog once the
    // send is over.
    EXPECT_EQ(duringSend, QStringLiteral("发送中…"));
    EXPECT_TRUE(senderWaited);
    EXPECT_EQ(resend->ui.resendResult->text(), QStringLiteral("已取消"));
    EXPECT_TRUE(resend->ui.resendSend->isEnabled());
    EXPECT_TRUE(resend->isVisible());
    // The box is still unticked: the click on it during the send was swallowed.
    EXPECT_FALSE(form->historyPage().ui.historyRaw->isChecked());
    // The first command and the send that was cut off; cancelling does not try again.
    EXPECT_EQ(terminal->requests().size(), 2u);
    EXPECT_TRUE(dialogs().texts(QStringLiteral("info")).isEmpty());
    settle();
    // The cancelled send is in the history as well, with its failure noted, because the terminal
    // did receive it.
    EXPECT_FALSE(model().at(model().rowCount() - 1)->failure.isEmpty());

    // A failure reads in the dialog too.
    terminal->setBehaviour(testSupport::FakeTerminal::Behaviour::CloseWithoutReply);
    click(resend->ui.resendSend);
    terminal->waitForRequest();
    EXPECT_TRUE(resend->ui.resendResult->text().startsWith(QStringLiteral("失败：")))
        << resend->ui.resendResult->text().toStdString();
    EXPECT_TRUE(dialogs().texts(QStringLiteral("info")).isEmpty());

    // With nothing under way, 取消 closes the dialog.
    terminal->setBehaviour(testSupport::FakeTerminal::Behaviour::Reply);
    // The same button has two meanings: it ends a send under way, as above, and closes the dialog
    // when there is none.
    click(resend->ui.resendCancel);
    EXPECT_FALSE(resend->isVisible());
}

// The export dialogs start where the last file of their kind went in this run, each kind its own.
TEST_F(HistoryTest, ExportDialogsStartInTheLastFolderOfTheirKind)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("csv"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("json"))));
    // Two answers for four exports of these kinds: once they are used up, the dialogs count as
    // cancelled.
    dialogs().saveAnswers = {path(QStringLiteral("csv/first.csv")), path(QStringLiteral("json/first.jsonl"))};
    click(form->historyPage().ui.historyExportCsv);
    click(form->historyPage().ui.historyExportJson);
    ASSERT_TRUE(QFile::exists(path(QStringLiteral("csv/first.csv"))));
    ASSERT_TRUE(QFile::exists(path(QStringLiteral("json/first.jsonl"))));
    dialogs().shown.clear();
    click(form->historyPage().ui.historyExportCsv);  // cancelled
    click(form->historyPage().ui.historyExportJson); // cancelled
    click(form->historyPage().ui.historyExportHar);  // cancelled: none of its kind yet
    // The suggestion is the last folder of that kind with the default file name, not the last
    // file's name. For HAR nothing was saved yet, so the bare name is offered.
    EXPECT_EQ(dialogs().texts(QStringLiteral("saveFile")),
              (QStringList{path(QStringLiteral("csv/history.csv")),
                           path(QStringLiteral("json/history.jsonl")), QStringLiteral("history.har")}));
}

TEST_F(HistoryTest, RecordQueryFillsTheRecordTable)
{
    markConnected();
    // The raw string needs its own delimiter because =SUM(A1) is followed by a quote, and that
    // pair would end a plain raw string early.
    const std::string body =
        R"x({"success":true,"data":{"records":[)x"
        R"x({"personId":"10086","time":1650000000000,"type":1,"model":0,"state":1,"path":"/a.jpg","temperature":"36.5"},)x"
        R"x({"personId":"=SUM(A1)","time":1650000060000,"type":2,"model":1,"state":0,"path":"/b.jpg"}]}})x";
    terminal->replyJson(body);
    click(form->personsPage().ui.recordFind);
    QStandardItemModel& table = form->records();
    ASSERT_EQ(table.rowCount(), 2);
    // Six fixed columns and one for "temperature", a member the table does not know. It is added
    // because one record has it; the other record's cell stays empty.
    ASSERT_EQ(table.columnCount(), 7);
    EXPECT_EQ(table.horizontalHeaderItem(6)->text(), QStringLiteral("temperature"));
    EXPECT_EQ(table.item(0, 0)->text(), QStringLiteral("10086"));
    // 1650000000000 is 05:20 UTC on that day, so the text expected here is the time at UTC+8.
    EXPECT_EQ(table.item(0, 1)->text(), QStringLiteral("2022-04-15 13:20:00.000"));
    EXPECT_EQ(table.item(0, 6)->text(), QStringLiteral("36.5"));
    EXPECT_EQ(table.item(1, 6)->text(), QString());
    dialogs().saveAnswers = {path(QStringLiteral("records.csv"))};
    click(form->personsPage().ui.recordExport);
    const auto rows = readCsv(QString::fromUtf8(readFile(path(QStringLiteral("records.csv")))));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at(0), QStringLiteral("人员ID"));
    // The person ID comes from the terminal and begins with '=', so it gets the same leading
    // apostrophe as in the history's CSV.
    EXPECT_EQ(rows[2].at(0), QStringLiteral("'=SUM(A1)"));
    EXPECT_EQ(rows[1].at(5), QStringLiteral("/a.jpg"));
}

// "重发...": a command row sent again, byte for byte, then edited; the password is the one held
// for the address now (or typed), newPass the one first sent; the new row points at the original.
TEST_F(HistoryTest, ResendIsByteIdenticalThenEditedAndLinked)
{
    markConnected();
    form->topGroup().ui.oldPass->setText(QStringLiteral("old7"));
    form->topGroup().ui.newPass->setText(QStringLiteral("new9"));
    click(form->topGroup().ui.setPass);
    const testSupport::Received first = terminal->waitForRequest();
    settle();
    const int row = rowOf(QStringLiteral("command"));
    ASSERT_GE(row, 0);
    const quint64 id = model().at(row)->id;

    select(row);
    click(form->historyPage().ui.historyResend);
    faceTool::ResendDialog* resend = form->historyPage().resendDialog();
    ASSERT_NE(resend, nullptr);
    // The form's fields are shown one to a line, with the passwords masked. A mask left in the
    // text stands for a value filled in when the request is sent.
    EXPECT_EQ(resend->ui.resendBody->toPlainText(), QStringLiteral("oldPass=•••\nnewPass=•••"));
    EXPECT_EQ(resend->ui.resendPath->text(), QStringLiteral("/setPassWord"));
    click(resend->ui.resendSend);
    const testSupport::Received again = terminal->waitForRequest();
    // The page still holds old7, so filling in both masks gives the first request again, byte for
    // byte.
    EXPECT_EQ(again.raw, first.raw);
    settle();
    const historyTool::ExchangePtr copy = model().at(model().rowCount() - 1);
    EXPECT_EQ(copy->related, id);
    EXPECT_EQ(copy->relation, QStringLiteral("重发自 #%1").arg(id));
    EXPECT_EQ(copy->origin, QStringLiteral("重发..."));
    // The 关联 cells read both ways, in words; the dialog shows how it went.
    EXPECT_EQ(cell(model().rowCount() - 1, HistoryModel::Related), QStringLiteral("重发自 #%1").arg(id));
    // The earlier row gets its side of the link too, although it was written before the copy
    // existed.
    EXPECT_EQ(cell(row, HistoryModel::Related), QStringLiteral("已重发为 #%1").arg(copy->id));
    EXPECT_EQ(resend->ui.resendResult->text(), QStringLiteral(R"(状态 200 · {"success":true,"data":"x"})"));

    // Edited, with the password held now for the address, then with one typed.
    form->topGroup().ui.oldPass->setText(QStringLiteral("held3"));
    resend->ui.resendBody->setPlainText(QStringLiteral("oldPass=•••\nnewPass=•••\nextra=1"));
    click(resend->ui.resendSend);
    // The two masks are filled from different places: oldPass with the password held for the
    // address now, held3, and newPass with the one recorded, new9. The line added by hand becomes
    // a third field.
    EXPECT_EQ(terminal->waitForRequest().body, "oldPass=held3&newPass=new9&extra=1");
    // A typed password goes before the one held for the address.
    resend->ui.resendPass->setText(QStringLiteral("typed5"));
    click(resend->ui.resendSend);
    EXPECT_EQ(terminal->waitForRequest().body, "oldPass=typed5&newPass=new9&extra=1");
    settle();
    // Searches the whole table, since the typed password was not in any field of the page and so
    // has to be recognised as one from the send itself.
    for (int r = 0; r < model().rowCount(); ++r) {
        for (int column = 0; column < HistoryModel::ColumnCount; ++column)
            EXPECT_FALSE(cell(r, column).contains(QStringLiteral("typed5")));
    }

    // Another terminal's row: its password is never the one typed for `ip`; none held, it is asked.
    form->topGroup().ui.ip->setText(QStringLiteral("127.0.0.17"));
    resend->load(model().at(row));
    dialogs().passwordAnswers.push_back(QString()); // cancelled: nothing sent
    click(resend->ui.resendSend);
    EXPECT_EQ(dialogs().texts(QStringLiteral("askPassword")),
              QStringList{QStringLiteral("127.0.0.16 的密码：")});
}

// "复制为 cURL" puts the selected row's command line on the clipboard, the password read from
// $DEVICE_PASS; "导出HAR..." writes the rows shown as an HTTP archive, masked.
TEST_F(HistoryTest, CurlLineOnTheClipboardAndHarExport)
{
    markConnected();
    form->topGroup().ui.oldPass->setText(QStringLiteral("old7"));
    form->topGroup().ui.newPass->setText(QStringLiteral("new9"));
    click(form->topGroup().ui.setPass);
    terminal->waitForRequest();
    settle();
    const int row = rowOf(QStringLiteral("command"));
    ASSERT_GE(row, 0);
    select(row);
    click(form->historyPage().ui.historyCopyCurl);
    const QString line = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(line.contains(QStringLiteral("curl"))) << line.toStdString();
    // The variable's name stands in the line, so it can be pasted or passed on without giving the
    // password away and still works where the variable is set.
    EXPECT_TRUE(line.contains(QStringLiteral("$DEVICE_PASS"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("old7")));
    EXPECT_TRUE(line.contains(QStringLiteral("/setPassWord")));

    dialogs().saveAnswers = {path(QStringLiteral("history.har"))};
    click(form->historyPage().ui.historyExportHar);
    const QByteArray har = readFile(path(QStringLiteral("history.har")));
    // Parsing throws on malformed text and so fails the test, which makes this a check of the
    // archive's form as well.
    const auto doc = nlohmann::json::parse(har.toStdString());
    EXPECT_EQ(doc["log"]["version"], "1.2");
    ASSERT_FALSE(doc["log"]["entries"].empty());
    EXPECT_FALSE(har.contains("old7"));
    EXPECT_FALSE(har.contains("new9"));
}

// "重新投递...": the picked pushes go to the operator's server (here the fake terminal's address
// as a stand-in) with their bytes but Host and the connection's own headers; an edited body gets
// its new length; each redelivery is a row of its own, never sent again to a terminal nor
// exported as a command.
TEST_F(HistoryTest, RedeliveryPassesPushesOnAndMakesRowsOfItsOwn)
{
    startServers();
    const std::string heartbeat = R"({"deviceKey":"SN001","time":"1650000000000","ip":"10.0.0.9"})";
    // The push carries three kinds of header that a redelivery treats differently: Host, which is
    // replaced, Connection, which is dropped, and X-Trace, which has to pass unchanged.
    roundTrip(kHeartPort, "POST /heartbeat HTTP/1.1\r\nHost: 10.0.0.1:9999\r\nConnection: keep-alive\r\n"
                          "X-Trace: a b\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(heartbeat.size()) + "\r\n\r\n" + heartbeat);
    settle(); // the heartbeat's row first: a redelivery goes in the rows' order of time, then of arrival
    roundTrip(kReceiverPort, post("/IdentifyCallBack", record("10086")));
    settle();
    const int beat = rowOf(QStringLiteral("heartbeat"));
    const int recognition = rowOf(QStringLiteral("recognition"));
    ASSERT_GE(beat, 0);
    ASSERT_GE(recognition, 0);
    const int before = model().rowCount();

    QItemSelectionModel* picked = form->historyPage().ui.historyTable->selectionModel();
    select(beat);
    // Added to the selection, so both rows are picked while the heartbeat stays the current one.
    picked->select(form->historyView().mapFromSource(model().index(recognition, 0)),
                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Newest first in the table, and yet the heartbeat is expected to go first below: the order of
    // sending does not follow the display.
    form->historyPage().ui.historyTable->sortByColumn(HistoryModel::Time, Qt::DescendingOrder);
    click(form->historyPage().ui.historyRedeliver);
    faceTool::RedeliverDialog* dialog = form->historyPage().redeliverDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->ui.redeliverRows->text().startsWith(QStringLiteral("重新投递 2 条推送")));
    // Starts a run and handles events until it is over, 20 seconds at most, because the deliveries
    // need the window's event loop. The assertion leaves only this lambda, so the test itself goes
    // on after a failure.
    const auto runTo = [&](const QString& url) {
        dialog->ui.redeliverUrl->setText(url);
        click(dialog->ui.redeliverStart);
        QDeadlineTimer limit(20000);
        while (form->historyPage().redelivering() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(form->historyPage().redelivering());
    };
    const std::string host = std::string("Host: ") + kTerminal + ":8090\r\n";
    // The scheme is refused before anything is sent; the first request the terminal sees is the
    // heartbeat of the run that follows.
    dialog->ui.redeliverUrl->setText(QStringLiteral("ftp://127.0.0.16/hook"));
    click(dialog->ui.redeliverStart);
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
              QStringList{QStringLiteral("地址应为 http://主机:端口/路径")});
    runTo(QStringLiteral("http://127.0.0.16:8090/hook/"));
    EXPECT_EQ(dialog->ui.redeliverStatus->text(), QStringLiteral("完成：已投递 2 / 2"));
    const testSupport::Received first = terminal->waitForRequest();
    // The base path and the push's own path are joined with one slash: "/hook/" and "/heartbeat"
    // give "/hook/heartbeat".
    EXPECT_EQ(first.raw, "POST /hook/heartbeat HTTP/1.1\r\n" + host +
                             "X-Trace: a b\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(heartbeat.size()) + "\r\n\r\n" + heartbeat);
    const testSupport::Received second = terminal->waitForRequest();
    EXPECT_EQ(second.target, "/hook/IdentifyCallBack");
    EXPECT_EQ(second.body, record("10086").dump());
    settle();
    ASSERT_EQ(model().rowCount(), before + 2);
    for (const int row : {before, before + 1}) {
        const historyTool::ExchangePtr x = model().at(row);
        // The copies follow the order of sending, so the first new row belongs to the heartbeat
        // and the second to the recognition.
        const quint64 original = model().at(row == before ? beat : recognition)->id;
        EXPECT_EQ(x->origin, QStringLiteral("重新投递"));
        EXPECT_EQ(x->relation, QStringLiteral("重新投递自 #%1").arg(original));
        EXPECT_EQ(cell(row, HistoryModel::Related), QStringLiteral("重新投递自 #%1").arg(original));
        EXPECT_EQ(x->status, 200);
    }
    EXPECT_EQ(cell(beat, HistoryModel::Related),
              QStringLiteral("已重新投递为 #%1").arg(model().at(before)->id));

    // One row, its body edited: the new body with its own length.
    select(beat);
    click(form->historyPage().ui.historyRedeliver);
    // With a single row picked its body can be edited.
    EXPECT_FALSE(dialog->ui.redeliverBody->isReadOnly());
    dialog->ui.redeliverBody->setPlainText(QStringLiteral(R"({"deviceKey":"SN002"})"));
    runTo(QStringLiteral("http://127.0.0.16:8090"));
    const testSupport::Received edited = terminal->waitForRequest();
    EXPECT_EQ(edited.body, R"({"deviceKey":"SN002"})");
    // The new body has 21 bytes; the length of the recorded push would make the receiver wait for
    // more or cut the text.
    EXPECT_NE(edited.raw.find("Content-Length: 21\r\n"), std::string::npos) << edited.raw;

    // 取消 cuts off the request under way (its row says so) and sends no further one.
    terminal->setBehaviour(testSupport::FakeTerminal::Behaviour::NeverAnswer);
    select(beat);
    picked->select(form->historyView().mapFromSource(model().index(recognition, 0)),
                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    click(form->historyPage().ui.historyRedeliver);
    // Clicked directly instead of through runTo(), which would wait for a run that cannot end by
    // itself: the terminal does not answer.
    click(dialog->ui.redeliverStart);
    terminal->waitForRequest();
    EXPECT_TRUE(dialog->ui.redeliverCancel->isEnabled());
    click(dialog->ui.redeliverCancel);
    QDeadlineTimer limit(20000);
    while (form->historyPage().redelivering() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The request that was cut off counts as handed over, so one of two is reported; the second
    // push was not sent.
    EXPECT_EQ(dialog->ui.redeliverStatus->text(), QStringLiteral("已取消：已投递 1 / 2"));
    settle();
    EXPECT_FALSE(model().at(model().rowCount() - 1)->failure.isEmpty());
    // Two from the first run, one edited and one cut off. A fifth would mean that cancelling did
    // not stop the run.
    EXPECT_EQ(terminal->requests().size(), 4u);
    terminal->setBehaviour(testSupport::FakeTerminal::Behaviour::Reply);

    // A redelivery row is no command: neither sent again to a terminal nor exported as one.
    settle();
    select(model().rowCount() - 1);
    click(form->historyPage().ui.historyResend);
    click(form->historyPage().ui.historyExportScenario);
    // The messages were not cleared since the ftp address was refused, so that one still stands in
    // front of the two new refusals.
    EXPECT_EQ(
        dialogs().texts(QStringLiteral("info")),
        (QStringList{QStringLiteral("地址应为 http://主机:端口/路径"),
                     QStringLiteral("请选择一条发往设备的命令"), QStringLiteral("请选择要导出的命令")}));
    EXPECT_EQ(terminal->requests().size(), 4u);
}

// "导出为场景...": the selected command rows as a devicectl scenario, each the catalogue command the
// row recorded with its inputs, expecting the reply it had; the passwords variables. "检查回复"
// unticked: the bare requests.
TEST_F(HistoryTest, SelectedCommandsExportedAsAScenario)
{
    sendPasswordChangeThenInfo();
    ASSERT_EQ(model().rowCount(), 2);
    select(0);
    // The second row is added to the selection made by select(), so the export covers both
    // commands.
    form->historyPage().ui.historyTable->selectionModel()->select(
        form->historyView().mapFromSource(model().index(1, 0)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    dialogs().saveAnswers = {path(QStringLiteral("scenario.yaml"))};
    click(form->historyPage().ui.historyExportScenario);
    const QByteArray yaml = readFile(path(QStringLiteral("scenario.yaml")));
    // The new password is named as a variable, and the terminal's own password is not among the
    // inputs at all. The full lines are compared because indentation carries meaning in YAML.
    EXPECT_TRUE(yaml.contains("    command: device.setPassword\n"
                              "    with: {newPass: \"${DEVICE_NEW_PASS}\"}\n"
                              "    expect: {success: true}\n"))
        << yaml.toStdString();
    EXPECT_TRUE(yaml.contains("    command: device.info\n    expect: {success: true}\n"))
        << yaml.toStdString();
    // One step for each selected command, counted by the line that opens a step.
    EXPECT_EQ(yaml.count("  - name: "), 2);
    EXPECT_FALSE(yaml.contains("old7"));
    EXPECT_FALSE(yaml.contains("new9"));

    ASSERT_TRUE(form->historyPage().ui.scenarioExpect->isChecked());
    form->historyPage().ui.scenarioExpect->setChecked(false);
    dialogs().saveAnswers = {path(QStringLiteral("bare.yaml"))};
    click(form->historyPage().ui.historyExportScenario);
    const QByteArray bare = readFile(path(QStringLiteral("bare.yaml")));
    // Without the reply check the step is the plain request with its path and body, so here both
    // passwords appear, each as its variable.
    EXPECT_TRUE(bare.contains(
        "path: \"/setPassWord\", body: \"oldPass=${DEVICE_PASS}&newPass=${DEVICE_NEW_PASS}\"}\n"))
        << bare.toStdString();
    EXPECT_FALSE(bare.contains("expect:")) << bare.toStdString();
    EXPECT_EQ(bare.count("  - name: "), 2);
}

// Each command row the window sends records its catalogue command and the inputs it was given,
// the passwords masked.
TEST_F(HistoryTest, CommandRowsCarryTheirCatalogueCommand)
{
    sendPasswordChangeThenInfo();
    ASSERT_EQ(model().rowCount(), 2);
    using Inputs = QList<QPair<QString, QString>>;
    const QString mask = QStringLiteral("•••");
    EXPECT_EQ(model().at(0)->command, QStringLiteral("device.setPassword"));
    // The inputs keep their names and order while the values are masked, so a scenario can be made
    // from the row without the row holding a password.
    EXPECT_EQ(model().at(0)->inputs,
              (Inputs{{QStringLiteral("oldPass"), mask}, {QStringLiteral("newPass"), mask}}));
    EXPECT_EQ(model().at(1)->command, QStringLiteral("device.info"));
    // Even a command without settings of its own lists the terminal's password as an input,
    // because its request carries it.
    EXPECT_EQ(model().at(1)->inputs, (Inputs{{QStringLiteral("oldPass"), mask}}));
}

} // namespace
} // namespace faceToolTest
