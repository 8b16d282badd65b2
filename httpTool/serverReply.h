#pragma once

// Internal to httpTool: how the engine ties a ServerReply to its connection and turns it
// into the bytes on the wire (serverReply.cpp).

#include <QByteArray>

#include <functional>
#include <utility>

#include "httpTool/server.h"

namespace httpTool::detail {

struct ReplyAccess {
    static void bind(ServerReply& reply, bool headOnly, std::function<void(const QByteArray&)> write)
    {
        reply.m_headOnly = headOnly;
        reply.m_write = std::move(write);
    }

    // The reply in the fixed form the terminal expects (or the raw bytes set in its place).
    static QByteArray bytes(const ServerReply& r);
};

} // namespace httpTool::detail
