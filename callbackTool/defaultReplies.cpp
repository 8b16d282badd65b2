/*
 * Builds by value the settings an untouched installation starts with, so a caller gets its own
 * copy and can fill in the terminal address and password.
 */
#include "callbackTool/defaultReplies.h"

namespace callbackTool {

ReceiverSettings defaultReplies()
{
    // Designated initialisers must follow the member order of ReceiverSettings. The task memo's
    // lines end in the CR LF pair because that pair is what taskRequest strips.
    return {.ip = QString(),
            .oldPass = QString(),
            .heartBeatMemo = QStringLiteral("{\"result\": true}"),
            .interfaceAddressMemo = QStringLiteral("{\"taskNo\": \"TASK-001\",\r\n"
                                                   " \"interfaceName\": \"person/create\",\r\n"
                                                   " \"result\": true,\r\n"
                                                   " \"person\": {\"name\": \"张三\", \"idcardNum\": "
                                                   "\"110101 19900101 1234\", \"id\": \"\"}\r\n"
                                                   "}"),
            .processingResultsAddressMemo = QStringLiteral("{\"result\": true}"),
            .startHeartBeat = false,
            .goOn = false};
}

} // namespace callbackTool
