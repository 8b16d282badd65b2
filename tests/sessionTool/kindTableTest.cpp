// The kinds of the log and the history: the names written to the journal and the history's
// exports stay as they are on disk, every push the terminal sends finds its kind and its
// first log line, and the log's filters hide the kinds they always did.
#include "sessionTool/kindTable.h"

#include <QString>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using sessionTool::LogFilter;
using sessionTool::LogKind;

// Pins each kind both ways: kind to its names and caption, and those names back to the kind. The
// position of a row in `cases` is part of the check, so a kind added to the table needs a row at
// the same place here.
TEST(KindTable, NamesAndCaptionsAsWritten)
{
    // Server and Note leave `history` and `caption` empty: they have a journal name but no name
    // for the history.
    struct Case {
        LogKind kind;
        QString journal, history, caption;
    };
    const Case cases[] = {
        {LogKind::Command, u"command"_s, u"command"_s, u"命令"_s},
        {LogKind::Lookup, u"lookup"_s, u"lookup"_s, u"人员查询"_s},
        {LogKind::Heartbeat, u"heartbeat"_s, u"heartbeat"_s, u"心跳"_s},
        {LogKind::Recognition, u"recognition"_s, u"recognition"_s, u"识别记录"_s},
        {LogKind::Stranger, u"stranger"_s, u"stranger"_s, u"陌生人"_s},
        {LogKind::IdCard, u"idcard"_s, u"idcard"_s, u"人证"_s},
        {LogKind::RegistrationPhoto, u"registration-photo"_s, u"registration-photo"_s, u"注册照"_s},
        {LogKind::Event, u"event"_s, u"event"_s, u"事件"_s},
        {LogKind::QRCode, u"qrcode"_s, u"qrcode"_s, u"二维码"_s},
        {LogKind::Task, u"task"_s, u"task"_s, u"任务"_s},
        {LogKind::TaskResult, u"task-result"_s, u"task-result"_s, u"任务结果"_s},
        {LogKind::Refused, u"refused"_s, u"refused"_s, u"已拒绝"_s},
        {LogKind::OtherPath, u"other-path"_s, u"other"_s, u"其他"_s},
        {LogKind::Server, u"server"_s, QString(), QString()},
        {LogKind::Note, u"note"_s, QString(), QString()},
    };
    // The table lists every kind once, in the order the history's kind filter offers them.
    const auto table = sessionTool::kindTable();
    // Fatal on purpose: the loop below indexes `cases` by the table's index, so a longer table
    // would read past the end of the array.
    ASSERT_EQ(table.size(), std::size(cases));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.journal.toStdString());
        EXPECT_EQ(table[i].kind, c.kind);
        EXPECT_EQ(sessionTool::kindName(c.kind), c.journal);
        EXPECT_EQ(sessionTool::historyName(c.kind), c.history);
        EXPECT_EQ(QString::fromUtf16(sessionTool::kindRow(c.kind).caption), c.caption);
        // Both spellings must lead back to the same kind: OtherPath is "other-path" in the journal
        // but "other" in the history, and `kindNamed` takes either.
        EXPECT_EQ(sessionTool::kindNamed(c.journal), c.kind);
        // An empty name belongs to no kind, so Server and Note can't be looked up this way.
        if (!c.history.isEmpty()) {
            EXPECT_EQ(sessionTool::kindNamed(c.history), c.kind);
        }
    }
    // Names match by exact case, unlike the push paths in the next test.
    EXPECT_EQ(sessionTool::kindNamed(u"Heartbeat"_s), std::nullopt);
    // Must not match the empty history names of Server and Note.
    EXPECT_EQ(sessionTool::kindNamed(QString()), std::nullopt);
}

// The kind depends on server and path together: /IdentifyCallBack is a Recognition on 8888 but
// OtherPath on 9999. Paths match whatever their case but otherwise whole, so /HeartBeat/ with its
// trailing slash is OtherPath. An unknown path still gets a route, not null.
TEST(KindTable, EveryPushFindsItsKindAndFirstLine)
{
    struct Case {
        quint16 server;
        QString path;
        LogKind kind;
        QString header, otherHeader;
    };
    // Qt compares a null QString equal to an empty one, so this fits a route whose header is a
    // null pointer as well as one with empty text.
    const QString none;
    const Case cases[] = {
        {8888, u"/HeartBeat"_s, LogKind::Heartbeat, u"---------------接收设备心跳-----------------"_s, none},
        {8888, u"/heartbeat"_s, LogKind::Heartbeat, u"---------------接收设备心跳-----------------"_s, none},
        {8888, u"/IdentifyCallBack"_s, LogKind::Recognition, u"---------------有识别记录-----------------"_s,
         none},
        {8888, u"/ImgRegCallBack"_s, LogKind::RegistrationPhoto,
         u"---------------接收到采集记录-----------------"_s, none},
        {8888, u"/EVENTCALLBACK"_s, LogKind::Event,
         u"-----------------事件回调：1、火警2、门磁3、门磁闭合4、防拆100、自定义----------------"_s,
         u"-----------------5识别事件回调----------------"_s},
        {8888, u"/QRCodeCallback"_s, LogKind::QRCode, none, none},
        {8888, u"/HeartBeat/"_s, LogKind::OtherPath, none, none},
        {8888, u"/setTaskInterfaceAddress"_s, LogKind::OtherPath, none, none},
        {9999, u"/HeartBeat"_s, LogKind::Heartbeat,
         u"-------------------安卓setDeviceHeartBeat---------------------------"_s,
         u"-------------------海思setDeviceHeartBeat---------------------------"_s},
        {9999, u"/settaskinterfaceaddress"_s, LogKind::Task,
         u"------------------安卓 setTaskInterfaceAddress----------------------------"_s,
         u"------------------海思 setTaskInterfaceAddress----------------------------"_s},
        {9999, u"/setTaskProcessingResultsAddress"_s, LogKind::TaskResult,
         u"-----------------安卓  setTaskProcessingResultsAddress--------------------"_s,
         u"-----------------海思  setTaskProcessingResultsAddress--------------------"_s},
        {9999, u"/IdentifyCallBack"_s, LogKind::OtherPath, u"找不到这个资源，请检查地址"_s, none},
        {9999, u"/nothing/码"_s, LogKind::OtherPath, u"找不到这个资源，请检查地址"_s, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.server).arg(c.path).toStdString());
        // No case expects Note, so a lookup that forgot to set the kind would fail below.
        LogKind kind = LogKind::Note;
        const sessionTool::PushRoute* route = sessionTool::pushRoute(c.server, c.path, &kind);
        // Stops here on null, since the checks below dereference the route.
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(kind, c.kind);
        // Holds for unknown paths too: the fallback route carries the number of the server that
        // was asked.
        EXPECT_EQ(route->server, c.server);
        EXPECT_EQ(QString::fromUtf16(route->header), c.header);
        EXPECT_EQ(QString::fromUtf16(route->otherHeader), c.otherHeader);
    }
    // A server that isn't in the table gives null and leaves the caller's kind untouched.
    LogKind kind = LogKind::Note;
    EXPECT_EQ(sessionTool::pushRoute(8090, u"/HeartBeat"_s, &kind), nullptr);
    EXPECT_EQ(kind, LogKind::Note);

    // No path is served twice by one server.
    std::set<std::pair<quint16, QString>> seen;
    for (const sessionTool::KindRow& row : sessionTool::kindTable()) {
        for (const sessionTool::PushRoute& route : row.routes) {
            // Entries with server 0 are left out, so they may repeat.
            if (route.server != 0) {
                // Lower-cased because lookup ignores case: /HeartBeat and /heartbeat on one server
                // would clash. The server is part of the key, so 8888 and 9999 may both serve
                // /HeartBeat.
                EXPECT_TRUE(seen.insert({route.server, QString::fromUtf16(route.path).toLower()}).second);
            }
        }
    }
}

// The lists are compared as vectors, so the order of the kinds counts as well as which ones are
// there.
TEST(KindTable, LogFiltersHideTheirKinds)
{
    using Kinds = std::vector<LogKind>;
    EXPECT_EQ(sessionTool::filteredKinds(LogFilter::Heartbeats), Kinds{LogKind::Heartbeat});
    // The extra parentheses keep the macro from splitting the braced list at its commas; the lists
    // of one kind need none.
    EXPECT_EQ(sessionTool::filteredKinds(LogFilter::Recognitions),
              (Kinds{LogKind::Recognition, LogKind::RegistrationPhoto, LogKind::Event, LogKind::QRCode}));
    EXPECT_EQ(sessionTool::filteredKinds(LogFilter::Tasks), (Kinds{LogKind::Task, LogKind::TaskResult}));
    EXPECT_EQ(sessionTool::filteredKinds(LogFilter::Commands), Kinds{LogKind::Command});
    // What no filter hides: a block's kind is its own, or it is never a block.
    for (const sessionTool::KindRow& row : sessionTool::kindTable()) {
        if (row.filter != LogFilter::None) {
            EXPECT_EQ(row.block, row.kind);
        }
    }
}

} // namespace
