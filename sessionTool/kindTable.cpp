/*
 * Holds one constant table of log kinds and answers lookups by scanning it from the top: by kind,
 * by name, by filter, and by server and path. The returned rows and routes point into that table,
 * so callers neither free them nor see them change. Nothing here is modified after initialisation,
 * so no lock is needed. Row order matters to callers, because the table and the filter lists are
 * handed out in it.
 */
#include "sessionTool/kindTable.h"

#include <algorithm>
#include <iterator>

namespace sessionTool {

namespace {

using K = LogKind;
using F = LogFilter;

// The history's kind filter offers the kinds in this order.
const KindRow kKinds[] = {
    {K::Command, K::Command, u"command", u"command", u"命令", F::Commands, {}},
    {K::Lookup, K::Recognition, u"lookup", u"lookup", u"人员查询", F::None, {}},
    {K::Heartbeat,
     K::Heartbeat,
     u"heartbeat",
     u"heartbeat",
     u"心跳",
     F::Heartbeats,
     {{{kCallbackPort, u"/HeartBeat", u"---------------接收设备心跳-----------------"},
       {kHeartbeatPort, u"/HeartBeat",
        u"-------------------安卓setDeviceHeartBeat---------------------------",
        u"-------------------海思setDeviceHeartBeat---------------------------"}}}},
    {K::Recognition,
     K::Recognition,
     u"recognition",
     u"recognition",
     u"识别记录",
     F::Recognitions,
     {{{kCallbackPort, u"/IdentifyCallBack", u"---------------有识别记录-----------------"}}}},
    {K::Stranger, K::Recognition, u"stranger", u"stranger", u"陌生人", F::None, {}},
    {K::IdCard, K::Recognition, u"idcard", u"idcard", u"人证", F::None, {}},
    {K::RegistrationPhoto,
     K::RegistrationPhoto,
     u"registration-photo",
     u"registration-photo",
     u"注册照",
     F::Recognitions,
     {{{kCallbackPort, u"/ImgRegCallBack", u"---------------接收到采集记录-----------------"}}}},
    {K::Event,
     K::Event,
     u"event",
     u"event",
     u"事件",
     F::Recognitions,
     {{{kCallbackPort, u"/eventCallBack",
        u"-----------------事件回调：1、火警2、门磁3、门磁闭合4、防拆100、自定义----------------",
        u"-----------------5识别事件回调----------------"}}}},
    {K::QRCode,
     K::QRCode,
     u"qrcode",
     u"qrcode",
     u"二维码",
     F::Recognitions,
     {{{kCallbackPort, u"/QRCodeCallback"}}}},
    {K::Task,
     K::Task,
     u"task",
     u"task",
     u"任务",
     F::Tasks,
     {{{kHeartbeatPort, u"/setTaskInterfaceAddress",
        u"------------------安卓 setTaskInterfaceAddress----------------------------",
        u"------------------海思 setTaskInterfaceAddress----------------------------"}}}},
    {K::TaskResult,
     K::TaskResult,
     u"task-result",
     u"task-result",
     u"任务结果",
     F::Tasks,
     {{{kHeartbeatPort, u"/setTaskProcessingResultsAddress",
        u"-----------------安卓  setTaskProcessingResultsAddress--------------------",
        u"-----------------海思  setTaskProcessingResultsAddress--------------------"}}}},
    {K::Refused, K::Refused, u"refused", u"refused", u"已拒绝", F::None, {}},
    // Kept as they have always been written: "other-path" in the journal, "other" in the history.
    {K::OtherPath,
     K::OtherPath,
     u"other-path",
     u"other",
     u"其他",
     F::None,
     {{{kCallbackPort, u""}, {kHeartbeatPort, u"", u"找不到这个资源，请检查地址"}}}},
    {K::Server, K::Server, u"server", nullptr, nullptr, F::None, {}},
    {K::Note, K::Note, u"note", nullptr, nullptr, F::None, {}},
};

// Searches by value because the rows do not follow the enum's order, so a kind cannot serve as an
// index. Gives null for a kind without a row.
const KindRow* findRow(LogKind kind)
{
    const auto found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [kind](const KindRow& row) { return row.kind == kind; });
    return found == std::end(kKinds) ? nullptr : &*found;
}

} // namespace

std::span<const KindRow> kindTable()
{
    return kKinds;
}

const KindRow& kindRow(LogKind kind)
{
    const KindRow* row = findRow(kind);
    // The fallback is dereferenced unchecked, so the OtherPath row must stay in the table.
    return row ? *row : *findRow(LogKind::OtherPath);
}

QString kindName(LogKind kind)
{
    const KindRow* row = findRow(kind);
    // "other" is OtherPath's history name, so kindNamed() reads this fallback back as OtherPath.
    return row ? QString::fromUtf16(row->name) : QStringLiteral("other");
}

QString historyName(LogKind kind)
{
    const char16_t* name = kindRow(kind).historyName;
    // Server and Note have no history name and give a null string.
    return name ? QString::fromUtf16(name) : QString();
}

// Case-sensitive, and accepts either name: "other-path" and "other" both give OtherPath.
std::optional<LogKind> kindNamed(const QString& name)
{
    for (const KindRow& row : kKinds) {
        // Without the null check, an empty name would equal a missing history name and match
        // Server.
        if (name == QStringView(row.name) || (row.historyName && name == QStringView(row.historyName)))
            return row.kind;
    }
    return std::nullopt;
}

// Tasks gives Task and TaskResult; None gives the kinds that no filter hides.
std::vector<LogKind> filteredKinds(LogFilter filter)
{
    std::vector<LogKind> kinds;
    for (const KindRow& row : kKinds) {
        if (row.filter == filter)
            kinds.push_back(row.kind);
    }
    return kinds;
}

// `kind` must not be null, and keeps its old value when no route is found.
const PushRoute* pushRoute(quint16 server, const QString& path, LogKind* kind)
{
    const PushRoute* fallback = nullptr;
    LogKind fallbackKind = LogKind::OtherPath;
    for (const KindRow& row : kKinds) {
        for (const PushRoute& route : row.routes) {
            // Unused slots of a row's two routes have a null path, which must be skipped before
            // its first character is read.
            if (route.server != server || !route.path)
                continue;
            if (route.path[0] == u'\0') {
                // Only remembered, since a later row may still match exactly. On 8888,
                // "/heartbeat" returns the Heartbeat route at once, while "/foo" runs through the
                // whole table and ends as OtherPath.
                fallback = &route;
                fallbackKind = row.kind;
            } else if (path.compare(QStringView(route.path), Qt::CaseInsensitive) == 0) {
                *kind = row.kind;
                return &route;
            }
        }
    }
    if (fallback)
        *kind = fallbackKind;
    return fallback;
}

} // namespace sessionTool
