/*
 * Prints the command catalogue, or sends one of its commands and prints the reply. sendCommand
 * gathers the inputs from name=value arguments, the photo and the password, fills in the defaults,
 * checks the whole and only then builds and sends the request. The reply stays raw bytes: it is
 * scanned for its success member, cut to an excerpt where needed, and printed as one JSON object,
 * as received or laid out. Secrets are held as soon as they are read, because the output passes
 * through masked, which hides what is held. The exit status comes from the exchange first and then
 * from success.
 */
#include "devicectl/sendCommand.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "commandTool/catalogue.h"
#include "commandTool/runner.h"
#include "dataTool/secrets.h"
#include "devicectl/console.h"
#include "devicectl/jsonScan.h"
#include "devicectl/password.h"
#include "devicectl/prettyJson.h"
#include "scenarioTool/scenario.h"

namespace devicectl {
namespace {

using commandTool::InputType;

// Everything shown: password fields by name, then the passwords held.
QString masked(const QString& text)
{
    return dataTool::maskForDisk(text);
}

QByteArray masked(const QByteArray& text)
{
    return dataTool::maskForDisk(text);
}

// Where an excerpt of `bytes` ends: at most kRefusedExcerpt bytes, never inside a character.
qsizetype excerptEnd(const QByteArray& bytes)
{
    // A UTF-8 continuation byte has the form 10xxxxxx, so the end moves back while the first byte
    // left out is one. If the limit falls after E2 82 of the character E2 82 AC, the loop steps
    // over AC and 82 and stops at E2, and the whole character is left out. Reading bytes[end] is
    // in range because end is below the size here.
    qsizetype end = std::min(bytes.size(), httpTool::kRefusedExcerpt);
    if (end < bytes.size()) {
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
            --end;
    }
    return end;
}

// The text may quote the command line, and so a password, hence the masking. It returns the status
// so that a caller can report and leave in one statement.
int usageError(const QString& text)
{
    complain(masked(text));
    return kUsage;
}

const QString kListHelp = QStringLiteral(
    "Usage: devicectl list [--names]\n"
    "Prints every command of the catalogue: its name, method, path and what it does, then each\n"
    "input with its type and default (a secret one masked).\n"
    "  --names   only the names, one a line\n");

// With a null command only the general part is returned, so --help also answers for a name the
// catalogue does not have.
QString commandHelp(const commandTool::Command* command)
{
    QString text = QStringLiteral(
        "Usage: devicectl COMMAND --ip ADDRESS [name=value ...] [--photo FILE] [--raw | --json]\n"
        "Sends one command of the catalogue (devicectl list) as the window's button sends it and\n"
        "prints the reply: its JSON laid out with two spaces (a reply that is no JSON as received).\n"
        "Inputs not given take their defaults. Exit status: 0 when the reply's success is true (or it\n"
        "has none), 1 when false, 2 when the terminal could not be reached or the command line is\n"
        "wrong (then nothing is sent).\n"
        "  --ip ADDRESS       the terminal's address (port 8090)\n"
        "  name=value         an input of the command\n"
        "  --photo FILE       a JPEG (under 1080 px each way) for the command's photo input\n"
        "  --raw              print the reply's body as received\n"
        "  --json             print one JSON object: {\"status\", \"millis\", \"reply\"}\n"
        "  --pass-file FILE   the password (oldPass) from the file's first line; - for standard input\n"
        "  --pass VALUE       the password on the command line (the process list shows it)\n"
        "  --pc ADDRESS       this computer's address in the callback addresses' defaults\n"
        "The password otherwise comes from the environment variable DEVICE_PASS, else it is asked\n"
        "for when standard input is a terminal, else the catalogue's default is sent.\n");
    if (command)
        text += QLatin1Char('\n') + commandTool::describe(*command);
    return text;
}

} // namespace

QString thisComputerAddress()
{
    // With several networks the order of Qt's list decides which address is taken; --pc is the way
    // to name another.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QStringLiteral("192.168.1.10");
}

int listCommands(const QStringList& arguments)
{
    bool names = false;
    // Arguments are taken in order and the first one that settles the matter wins: "--names
    // --help" prints the help, while an unknown argument before --help is an error.
    for (const QString& a : arguments) {
        if (a == u"--names") {
            names = true;
        } else if (a == u"--help" || a == u"-h") {
            out(kListHelp);
            return kPassed;
        } else {
            return usageError(QStringLiteral("list: unknown argument %1").arg(a));
        }
    }
    QString text;
    for (const commandTool::Command& c : commandTool::commands())
        text += names ? c.name + QLatin1Char('\n') : commandTool::describe(c) + QLatin1Char('\n');
    out(text);
    return kPassed;
}

int sendCommand(const QString& name, const QStringList& arguments)
{
    // May be null. That is not refused until --help has been handled.
    const commandTool::Command* command = commandTool::findCommand(name);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption ip(QStringLiteral("ip"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption photo(QStringLiteral("photo"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption raw(QStringLiteral("raw"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption passFile(QStringLiteral("pass-file"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption pass(QStringLiteral("pass"), QString(), QStringLiteral("VALUE"));
    const QCommandLineOption pc(QStringLiteral("pc"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    parser.addOptions({ip, photo, raw, json, passFile, pass, pc, help});
    if (!parser.parse(QStringList{QStringLiteral("devicectl")} + arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        out(commandHelp(command));
        return kPassed;
    }
    if (!command) {
        // The runner refuses an unknown name before anything is built, with the closest names.
        const commandTool::RunResult refused = commandTool::run(name, {}, QString());
        return usageError(refused.refused ? refused.refused->text : name);
    }
    if (!parser.isSet(ip))
        return usageError(QStringLiteral("%1: --ip ADDRESS is missing").arg(name));
    if (parser.isSet(raw) && parser.isSet(json))
        return usageError(QStringLiteral("--raw and --json exclude each other"));

    commandTool::Values inputs;
    for (const QString& pair : parser.positionalArguments()) {
        const qsizetype equals = pair.indexOf(u'=');
        // No "=" (-1) and an empty name (0) are both refused. The value is what follows the first
        // "=", so it may hold more of them.
        if (equals <= 0)
            return usageError(QStringLiteral("%1: \"%2\" is no name=value input").arg(name, pair));
        inputs.insert(pair.left(equals), pair.mid(equals + 1));
    }
    // Held ahead of the checks below, whose messages may quote an input.
    for (const commandTool::Input& in : command->inputs) {
        if (in.secret && inputs.contains(in.name))
            holdSecret(in.name, inputs.value(in.name));
    }
    if (parser.isSet(photo)) {
        const commandTool::Input* photoInput = nullptr;
        for (const commandTool::Input& in : command->inputs) {
            if (in.type == InputType::Photo)
                photoInput = &in;
        }
        if (!photoInput)
            return usageError(QStringLiteral("%1 takes no photo").arg(name));
        // A regular file of at most 10 MiB, looked at before it is opened (a FIFO or a device
        // such as /dev/zero would block or never end), as a scenario's photos are.
        const auto read = scenarioTool::readPhoto(parser.value(photo));
        if (const QString* why = std::get_if<QString>(&read))
            return usageError(QStringLiteral("--photo ") + *why);
        inputs.insert(photoInput->name, QString::fromLatin1(std::get<QByteArray>(read).toBase64()));
    }

    const bool takesPassword = command->input(QStringLiteral("oldPass")) != nullptr;
    // An oldPass given as an input wins, and then neither the options nor the environment is
    // asked. For a command without that input no password is looked for, so nobody is prompted in
    // vain.
    if (takesPassword && inputs.contains(QStringLiteral("oldPass"))) {
        complain(QStringLiteral(
                     "warning: oldPass= shows the password in the process list; prefer --pass-file or %1")
                     .arg(QString::fromLatin1(kPassVariable)));
    } else if (takesPassword) {
        const PasswordResult found = findPassword(passwordOptions(parser, passFile, pass));
        if (!found.error.isEmpty())
            return usageError(found.error);
        // Finding no password is not an error: the input stays out and withDefaults supplies the
        // catalogue's value.
        if (found.password)
            inputs.insert(QStringLiteral("oldPass"), *found.password);
    }

    const QString pcAddress = parser.isSet(pc) ? parser.value(pc) : thisComputerAddress();
    // The defaults come first so that check sees the complete set of values. buildRequest can
    // still refuse by throwing, and both ways out lie before perform, so nothing has been sent
    // then.
    const commandTool::Values values = commandTool::withDefaults(*command, inputs, pcAddress);
    if (const auto refusal = commandTool::check(*command, values))
        return usageError(QStringLiteral("%1: %2").arg(name, refusal->text));
    httpTool::Request request;
    try {
        request = commandTool::buildRequest(*command, values, parser.value(ip));
    } catch (const commandTool::Refused& r) {
        return usageError(QStringLiteral("%1: %2").arg(name, r.refusal.text));
    }

    // The reply's bytes are only passed on: never decoded, and each form below holds at most
    // them and their new layout at once, so that a large reply costs about twice its size.
    QElapsedTimer clock;
    clock.start();
    httpTool::Outcome outcome = httpTool::perform(request, {}, nullptr, nullptr, httpTool::ReplyForm::Bytes);
    const qint64 millis = clock.elapsed();
    // Moved, not copied, so the reply is held once. Only the other members of outcome are read
    // from here on.
    QByteArray body = std::move(outcome.body);
    // Read as the catalogue reads a reply (commandTool::readReply), from the bytes themselves.
    std::optional<bool> success;
    // success stays unset after a failure, and for a reply that is no JSON object or has no
    // success to report; the end of the function treats unset as passed.
    if (!outcome.failure) {
        const JsonScan scan = scanJson(body, JsonRules::Lenient);
        if (scan.valid && scan.isObject)
            success = scan.success;
    }

    // What came of a failed exchange is no reply to lay out: its start, and how much there was.
    std::optional<QString> cutNote;
    // Two cases are cut: more bytes arrived than were kept, or a failed exchange left more than an
    // excerpt. The note is made after the truncation because it states the size that is left.
    if (outcome.bodySize > body.size() || (outcome.failure && body.size() > httpTool::kRefusedExcerpt)) {
        body.truncate(excerptEnd(body));
        cutNote = QStringLiteral("reply cut: %1 bytes received, the first %2 shown")
                      .arg(outcome.bodySize)
                      .arg(body.size());
    }

    if (parser.isSet(json)) {
        nlohmann::ordered_json object;
        object["status"] = outcome.status;
        object["millis"] = millis;
        object["reply"] = nullptr;
        if (outcome.failure)
            object["failure"] = masked(*outcome.failure).toStdString();
        // The object is written with a null reply, and the reply's own text is then put in its
        // place, so a large reply is never built up as a JSON tree. ordered_json keeps the members
        // in the order they were added.
        const QByteArray skeleton = QByteArray::fromStdString(object.dump());
        // A reply that is no JSON goes in as a JSON string, so the object stays well formed.
        std::optional<QByteArray> reply = compactJson(body);
        if (!reply)
            reply = QByteArray::fromStdString(nlohmann::json(body.toStdString()).dump());
        // Released before the joined text is allocated, as reply is released once copied: this
        // keeps the peak near twice the reply's size.
        body = QByteArray();
        const QByteArrayView slot = "\"reply\":null";
        // Only numbers stand before this slot, so the first match is the right one, whatever a
        // failure text further on contains.
        const qsizetype at = skeleton.indexOf(slot);
        QByteArray text;
        text.reserve(skeleton.size() + reply->size() + 1);
        // The 4 is the length of "null". From {"status":200,"millis":12,"reply":null} this copies
        // up to and including "reply":, then the reply follows, then the closing brace.
        text.append(skeleton.constData(), at + slot.size() - 4);
        text.append(*reply);
        reply.reset();
        text.append(QByteArrayView(skeleton).sliced(at + slot.size()));
        text.append('\n');
        out(masked(text));
    } else if (parser.isSet(raw)) {
        out(masked(body));
    } else if (!body.isEmpty()) {
        // Printed as it is laid out: a large reply is never held twice.
        bool endsLine = false;
        const bool laidOut = prettyJson(body, [&endsLine](const QByteArray& piece) {
            out(masked(piece));
            endsLine = piece.endsWith('\n');
        });
        if (!laidOut) {
            endsLine = body.endsWith('\n');
            out(masked(body));
        }
        // Output that already ends its line gets no second newline. The raw form above adds none
        // at all, so its bytes stay as received.
        if (!endsLine)
            out(QByteArray("\n"));
    }
    if (cutNote)
        complain(*cutNote);
    // A failed exchange gives kUsage even when part of a reply was printed above.
    if (outcome.failure) {
        complain(masked(*outcome.failure).trimmed());
        return kUsage;
    }
    if (success)
        return *success ? kPassed : kFailed;
    return kPassed;
}

} // namespace devicectl
