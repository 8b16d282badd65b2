// The history without a window: a row's passwords masked and revealed (the rule itself is
// dataTool's, tested there), the bounds and what they drop, bodies in the session folder, the
// links between a task and its result.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "historyTool/exchange.h"
#include "historyTool/historyModel.h"
#include "historyTool/recorder.h"
#include "historyTool/render.h"
#include "sessionTool/sessionFolder.h"

namespace {

using namespace historyTool;
using namespace Qt::StringLiterals;

// Builds the trace of a request that a device sent to the tool, with a Content-Length that matches
// the body. All such traces start at the same moment unless a test changes it.
httpTool::ExchangeTrace received(const QString& kind, const QByteArray& body = "{}",
                                 QList<QPair<QString, QString>> tags = {})
{
    httpTool::ExchangeTrace t;
    t.incoming = true;
    t.startedAt = 1'650'000'000'000;
    t.peer = QStringLiteral("127.0.0.1");
    t.port = 9999;
    t.request = "POST /x HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    t.reply = "HTTP/1.1 200 OK\r\n\r\n";
    t.status = 200;
    t.tags = tags;
    // The kind goes after the caller's own tags. The "stranger" case below relies on this order:
    // it passes an earlier "recognition" tag, and the later one must win.
    t.tags.append({QStringLiteral("kind"), kind});
    return t;
}

// A row masks both ways; "显示密码" gives back the request's and the reply's own values.
TEST(Masking, RequestAndReplyOfARowAndTheirReveal)
{
    httpTool::ExchangeTrace t;
    t.request = "GET /person/find?pass=Dev ice&id=-1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    t.reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
              R"({"success":true,"data":[{"id":"7","Password":"P3rson 99"},{"id":"8","password":1234}]})";
    t.status = 200;
    // Copied now, because toExchange() takes the trace over in the next step.
    const std::string request = t.request.toStdString();
    const ExchangePtr x = Recorder::toExchange(std::move(t));
    EXPECT_EQ(x->target, QStringLiteral("/person/find?pass=•••&id=-1"));
    EXPECT_EQ(x->requestHead,
              QStringLiteral("GET /person/find?pass=•••&id=-1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").toUtf8());
    // The key is matched in either case, and the number 1234 becomes a quoted mask so that the
    // body is still valid JSON.
    EXPECT_EQ(
        x->replyBody.bytes,
        QStringLiteral(R"({"success":true,"data":[{"id":"7","Password":"•••"},{"id":"8","password":"•••"}]})")
            .toUtf8());
    // The secrets are kept as they stood in the message, request first. In JSON that includes the
    // quotes, so revealing can give back "P3rson 99" as a string and 1234 as a bare number.
    EXPECT_EQ(x->secrets, (QStringList{QStringLiteral("Dev ice"), QStringLiteral("\"P3rson 99\""),
                                       QStringLiteral("1234")}));
    // The position in `secrets` where the reply's values begin: the request has one, and the two
    // after it are the reply's.
    EXPECT_EQ(x->replySecrets, 1);
    const Message shown = requestOf(*x, true);
    EXPECT_EQ((shown.head + shown.body).toStdString(), request);
    EXPECT_EQ(
        replyOf(*x, true).body,
        QByteArray(
            R"({"success":true,"data":[{"id":"7","Password":"P3rson 99"},{"id":"8","password":1234}]})"));
    // Without the second argument the reply stays masked, so clear text has to be asked for.
    EXPECT_EQ(replyOf(*x).body, x->replyBody.bytes);
}

TEST(Bounds, OldestRowsGoAndAreCounted)
{
    // No session folder is given, so the bodies stay in memory.
    auto recorder = std::make_shared<Recorder>(nullptr);
    Bounds bounds;
    bounds.maxRows = 3;
    recorder->setBounds(bounds);
    HistoryModel model(recorder);
    // The first batch fits. The second makes five rows where three are allowed, so rows 1 and 2 go
    // and ids 3, 4 and 5 remain; ids are not given out again.
    for (int batch : {2, 3}) {
        for (int i = 0; i < batch; ++i)
            recorder->take(received(QStringLiteral("heartbeat")));
        model.flush();
    }
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.at(0)->id, 3u);
    EXPECT_EQ(model.at(2)->id, 5u);
    EXPECT_EQ(model.dropped(), 2u);
    // rowOf() turns an id into its present position: -1 for a row that is gone, and 1 for id 4,
    // the second of those left.
    EXPECT_EQ(model.rowOf(2), -1);
    EXPECT_EQ(model.rowOf(4), 1);

    // Memory: a bound of a few rows' worth keeps only as many.
    bounds.maxRows = 1000;
    // 6144 bytes, with bodies of 1500 each: at least two rows must fit, but far from all ten. The
    // row bound is raised first so that only memory counts here.
    bounds.maxBytes = 3 * 2048;
    recorder->setBounds(bounds);
    for (int i = 0; i < 10; ++i)
        recorder->take(received(QStringLiteral("heartbeat"), QByteArray(1500, 'x')));
    model.flush();
    EXPECT_LE(model.memoryBytes(), bounds.maxBytes);
    EXPECT_GE(model.rowCount(), 2);
    // The count goes on from the first part: 5 + 10 rows were taken in all, and those no longer
    // shown were dropped.
    EXPECT_EQ(model.dropped(), quint64(15 - model.rowCount()));
}

// What each exchange is called in the kind column and in the exports: by the kind its server
// tagged, the lookup by its caption, an engine's refusal by its tag.
TEST(Kinds, EachExchangeIsNamedAndCaptioned)
{
    // A sent exchange carries a caption and no kind tag, so the tags set by received() are
    // replaced as a whole. Its kind then has to come from the caption alone.
    const auto sent = [](const QString& caption) {
        httpTool::ExchangeTrace t = received(QString());
        t.incoming = false;
        t.tags = {{QStringLiteral("caption"), caption}};
        return t;
    };
    // An unknown kind and an empty one both end as "other", and a "refused" tag outweighs the kind
    // tagged beside it.
    const struct {
        httpTool::ExchangeTrace trace;
        const char* kind;
        const char* caption;
    } cases[] = {
        {sent(QStringLiteral("设备信息")), "command", "命令"},
        {sent(QStringLiteral("人员查询")), "lookup", "人员查询"},
        {received(QStringLiteral("heartbeat")), "heartbeat", "心跳"},
        {received(QStringLiteral("stranger"), "{}",
                  {{QStringLiteral("kind"), QStringLiteral("recognition")}}),
         "stranger", "陌生人"},
        {received(QStringLiteral("registration-photo")), "registration-photo", "注册照"},
        {received(QStringLiteral("task-result")), "task-result", "任务结果"},
        {received(QStringLiteral("other-path")), "other", "其他"},
        {received(QString()), "other", "其他"},
        {received(QStringLiteral("heartbeat"), "{}", {{QStringLiteral("refused"), QStringLiteral("engine")}}),
         "refused", "已拒绝"},
    };
    auto recorder = std::make_shared<Recorder>(nullptr);
    HistoryModel model(recorder);
    // The cases are const and take() wants a trace it can consume, so each is given a copy.
    for (const auto& c : cases)
        recorder->take(httpTool::ExchangeTrace(c.trace));
    model.flush();
    // The rows are compared with the cases by position, so the counts have to agree first.
    ASSERT_EQ(model.rowCount(), int(std::size(cases)));
    for (int row = 0; row < model.rowCount(); ++row) {
        SCOPED_TRACE(cases[row].kind);
        EXPECT_EQ(model.at(row)->kind, QString::fromUtf8(cases[row].kind));
        EXPECT_EQ(model.index(row, HistoryModel::Kind).data().toString(),
                  QString::fromUtf8(cases[row].caption));
    }
    // The kind filter offers them in this order.
    EXPECT_EQ(kindNames(), (QStringList{u"command"_s, u"lookup"_s, u"heartbeat"_s, u"recognition"_s,
                                        u"stranger"_s, u"idcard"_s, u"registration-photo"_s, u"event"_s,
                                        u"qrcode"_s, u"task"_s, u"task-result"_s, u"refused"_s, u"other"_s}));
}

TEST(Bounds, AFullQueueDropsWithoutWaiting)
{
    auto recorder = std::make_shared<Recorder>(nullptr);
    Bounds bounds;
    bounds.maxQueued = 2;
    recorder->setBounds(bounds);
    HistoryModel model(recorder);
    // Nothing is flushed in between, so the first two fill the queue and the other three are
    // dropped on arrival.
    for (int i = 0; i < 5; ++i)
        recorder->take(received(QStringLiteral("recognition")));
    EXPECT_EQ(recorder->dropped(), 3u);
    model.flush();
    EXPECT_EQ(model.rowCount(), 2);
    // The model's count includes what the recorder dropped before the model ever saw it.
    EXPECT_EQ(model.dropped(), 3u);
}

TEST(Spill, LargeBodiesLiveInPrivateFilesUntilTheirRowGoes)
{
    QTemporaryDir root;
    QString error;
    const auto folder =
        sessionTool::SessionFolder::open(root.path(), sessionTool::SessionFolder::kDefaultCap, &error);
    ASSERT_TRUE(folder) << error.toStdString();
    auto recorder = std::make_shared<Recorder>(folder);
    Bounds bounds;
    // The request body has 519 bytes and goes to a file. The reply's two bytes stay in memory.
    bounds.spillAbove = 100;
    bounds.maxRows = 1;
    recorder->setBounds(bounds);
    HistoryModel model(recorder);
    const QByteArray body = "pass=secret&base64=" + QByteArray(500, 'A');
    httpTool::ExchangeTrace sent;
    sent.request = "POST /face/create HTTP/1.1\r\nContent-Length: 530\r\n\r\n" + body;
    sent.reply = "HTTP/1.1 200 OK\r\n\r\n{}";
    sent.status = 200;
    recorder->take(std::move(sent));
    // The file is not written within take(), so it must be waited for before it is read.
    ASSERT_TRUE(recorder->waitUntilWritten(std::chrono::seconds(10)));
    model.flush();
    // Holding the pointer keeps the exchange, and with it the file's name, readable after its row
    // has left the model.
    const ExchangePtr x = model.at(0);
    ASSERT_TRUE(x->requestBody.onDisk());
    EXPECT_FALSE(x->replyBody.onDisk());
    QFile file(x->requestBody.file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    // What reaches the disk is already masked.
    EXPECT_FALSE(onDisk.contains("secret"));
    EXPECT_TRUE(onDisk.startsWith(QStringLiteral("pass=•••&base64=AAA").toUtf8()));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(x->requestBody.file).constData(), &info), 0);
    // The mask cuts off the file type bits. 0600 lets only the owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Revealing reads the masked file and puts back the secret, which is held in the exchange in
    // memory.
    EXPECT_EQ(requestOf(*x, true).body, body);

    // The next row pushes it out: its file goes with it.
    recorder->take(received(QStringLiteral("heartbeat")));
    ASSERT_TRUE(recorder->waitUntilWritten(std::chrono::seconds(10)));
    model.flush();
    // The second wait is needed because the old row goes only when flush() applies the bound of
    // one row, and its file is removed after that.
    ASSERT_TRUE(recorder->waitUntilWritten(std::chrono::seconds(10)));
    // The file is gone although `x` still holds the exchange: it lives as long as its row, not as
    // long as the last pointer.
    EXPECT_FALSE(QFile::exists(x->requestBody.file));
    EXPECT_EQ(model.dropped(), 1u);
}

// Two tasks and two results, of which only T-1 has both sides. T-2 has no result and T-9 no task.
TEST(Links, ATaskResultFindsItsTask)
{
    auto recorder = std::make_shared<Recorder>(nullptr);
    HistoryModel model(recorder);
    recorder->take(
        received(QStringLiteral("task"), "{}", {{QStringLiteral("taskNo"), QStringLiteral("T-1")}}));
    recorder->take(
        received(QStringLiteral("task"), "{}", {{QStringLiteral("taskNo"), QStringLiteral("T-2")}}));
    recorder->take(
        received(QStringLiteral("task-result"), "{}", {{QStringLiteral("taskNo"), QStringLiteral("T-1")}}));
    recorder->take(
        received(QStringLiteral("task-result"), "{}", {{QStringLiteral("taskNo"), QStringLiteral("T-9")}}));
    model.flush();
    ASSERT_EQ(model.rowCount(), 4);
    // The link is kept on both rows, so either one leads to the other.
    EXPECT_EQ(model.at(0)->related, model.at(2)->id);
    EXPECT_EQ(model.at(2)->related, model.at(0)->id);
    // 0 means no link, which is unambiguous because ids start at 1.
    EXPECT_EQ(model.at(1)->related, 0u);
    EXPECT_EQ(model.at(3)->related, 0u);
    // Each side says what the other row is, and its number.
    EXPECT_EQ(model.index(0, HistoryModel::Related).data().toString(), QStringLiteral("任务结果 #3"));
    EXPECT_EQ(model.index(2, HistoryModel::Related).data().toString(), QStringLiteral("任务 #1"));
    EXPECT_EQ(model.index(1, HistoryModel::Related).data().toString(), QString());
}

// A resend and a redelivery name their original; the original names its latest copy, unless it
// is tied to a row of another kind (a task's result to its task).
TEST(Links, ACopyAndItsOriginalNameEachOther)
{
    auto recorder = std::make_shared<Recorder>(nullptr);
    HistoryModel model(recorder);
    recorder->take(
        received(QStringLiteral("task"), "{}", {{QStringLiteral("taskNo"), QStringLiteral("T-1")}})); // #1
    recorder->take(received(QStringLiteral("task-result"), "{}",
                            {{QStringLiteral("taskNo"), QStringLiteral("T-1")}})); // #2
    recorder->take(received(QStringLiteral("heartbeat")));                         // #3
    model.flush();
    // A resend is an ordinary sent exchange whose "resentFrom" tag names the original's id. The
    // model has to work out the link from it.
    const auto resendOf = [&](quint64 id) {
        httpTool::ExchangeTrace t;
        t.request = "GET /device/information HTTP/1.1\r\n\r\n";
        t.reply = "HTTP/1.1 200 OK\r\n\r\n";
        t.status = 200;
        t.tags = {{QStringLiteral("resentFrom"), QString::number(id)}};
        recorder->take(std::move(t));
    };
    // A redelivery is put in as a finished exchange instead of a trace, so its kind, its link and
    // the text for it are set here.
    const auto redeliveryOf = [&](quint64 id) {
        auto x = std::make_shared<Exchange>();
        x->origin = kRedeliveryOrigin;
        x->kind = QStringLiteral("task-result");
        x->related = id;
        x->relation = QStringLiteral("重新投递自 #%1").arg(id);
        recorder->put(std::move(x));
    };
    // Takes a position, not an id. No row is dropped in this test, so the row with id n is at n -
    // 1.
    const auto related = [&model](int row) {
        return model.index(row, HistoryModel::Related).data().toString();
    };
    // The copy gets its link when it is added, and the row of the original, already shown, has to
    // change with it.
    resendOf(3); // #4
    model.flush();
    EXPECT_EQ(related(3), QStringLiteral("重发自 #3"));
    EXPECT_EQ(related(2), QStringLiteral("已重发为 #4"));
    resendOf(3);     // #5: the original points at the latest
    redeliveryOf(3); // #6
    redeliveryOf(2); // #7: #2 stays tied to its task
    model.flush();
    ASSERT_EQ(model.rowCount(), 7);
    EXPECT_EQ(related(4), QStringLiteral("重发自 #3"));
    EXPECT_EQ(related(5), QStringLiteral("重新投递自 #3"));
    // Row #3 has three copies by now. It names the last one, #6, whether that was a resend or a
    // redelivery.
    EXPECT_EQ(related(2), QStringLiteral("已重新投递为 #6"));
    EXPECT_EQ(model.at(2)->related, 6u);
    EXPECT_EQ(related(6), QStringLiteral("重新投递自 #2"));
    // #7 names #2 as its original, but #2 goes on naming its task: a link to a row of another kind
    // is not overwritten by a copy.
    EXPECT_EQ(related(1), QStringLiteral("任务 #1"));
    EXPECT_EQ(model.at(1)->related, 1u);
}

// Each exchange reaches the history when its connection ends: a result answered at once can come
// before its task, and is tied to it when the task comes; never to a later task of the same number.
TEST(Links, AResultRecordedBeforeItsTaskWaitsForIt)
{
    auto recorder = std::make_shared<Recorder>(nullptr);
    HistoryModel model(recorder);
    // Sets the start by hand, since received() gives all traces the same one and here the order of
    // the starts decides.
    const auto at = [](const char* kind, const char* taskNo, qint64 startedAt) {
        httpTool::ExchangeTrace t = received(QString::fromLatin1(kind), "{}",
                                             {{QStringLiteral("taskNo"), QString::fromLatin1(taskNo)}});
        t.startedAt = startedAt;
        return t;
    };
    recorder->take(at("task-result", "T-1", 2000)); // row 0
    recorder->take(at("task", "T-1", 1000));        // row 1: its task
    recorder->take(at("task-result", "T-2", 3000)); // row 2: answered before the task below began
    recorder->take(at("task", "T-2", 4000));        // row 3
    model.flush();
    ASSERT_EQ(model.rowCount(), 4);
    // The result started at 2000, after its task at 1000, so the two are tied although the result
    // was recorded first.
    EXPECT_EQ(model.at(0)->related, model.at(1)->id);
    EXPECT_EQ(model.at(1)->related, model.at(0)->id);
    // The result started at 3000 and the task only at 4000, so it cannot be that task's result:
    // the number alone is not enough for a link.
    EXPECT_EQ(model.at(2)->related, 0u);
    EXPECT_EQ(model.at(3)->related, 0u);
}

} // namespace
