#pragma once

// Every command the tool sends to the terminal, apart from the window: one table of entries, each
// with its name ("area.action"), help, method, path, inputs, the checks on them, the builder of
// its request and the reading of its reply. The window, a command-line runner, several terminals
// at once and a replay all send the same bytes through it.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

#include "commandTool/reply.h"
#include "httpTool/client.h"

namespace commandTool {

enum class InputType {
    Text,      // sent as typed
    Integer,   // a whole number from `minimum` to `maximum`
    Boolean,   // "true" or "false"
    Choice,    // one of `values`
    DateTime,  // "yyyy-MM-dd HH:mm:ss"
    Photo,     // the Base64 text of a JPEG file, under 1080 px each way; empty: no picture
    Json,      // the text of a JSON object
    PhotoForm, // a JPEG file's Base64 as the window keeps a chosen file: line-broken and escaped for
               // a form, sent as it is; empty: no picture
};

// Stands for this computer's address on the terminal's network in an input's default.
inline const QString kPcAddress = QStringLiteral("{pc}");

struct Input {
    QString name = {}; // the window's control (its objectName)
    InputType type = InputType::Text;
    QString help = {};
    QString defaultValue = {}; // the control's first-start value
    bool required = false;     // no default: it must be given
    bool secret = false;       // masked wherever it is shown or written
    qint64 minimum = 0;        // Integer
    qint64 maximum = 0;
    QString rangeText = {};  // Integer: what the window says when the number is out of range
    QStringList values = {}; // Choice and Boolean
};

// Inputs by name, values as text.
using Values = QMap<QString, QString>;

// Why inputs were refused: the input and the text the window shows (or, where the window shows
// none, the tool's own).
struct Refusal {
    QString input = {};
    QString text = {};
    bool error = false; // a failed number conversion, which the window shows as an error, not as information
    bool operator==(const Refusal&) const = default;
};

// GET only: how the lines follow the path's "?".
enum class Query {
    AsTyped, // joined by "&", nothing trimmed
    Joined,  // httpTool::joinParams: blanks trimmed from both ends of the whole
};

struct Command {
    QString name = {};
    QString help = {};
    httpTool::Method method = httpTool::Method::Post;
    QString path =
        {}; // GET: the path without its query; POST/PUT: the command as httpTool::makePost takes it
    QList<Input> inputs = {};
    // The form lines, "{input}" standing for that input's value as given; or `build`, for lines
    // that need more than a value put in.
    QStringList lines = {};
    QStringList (*build)(const Values& values) = nullptr;
    Query query = Query::AsTyped;
    Reading reading = Reading::Plain;
    ReplyNeeds needs = {};

    const Input* input(const QString& inputName) const;
};

// Every command, in the window's order of pages.
const QList<Command>& commands();
const Command* findCommand(const QString& name);
// The listing of one command as a command-line runner shows it: a line with its name, method, path
// and help, then a line per input with its type, default (a secret one masked) and help.
QString describe(const Command& command);
QString methodName(httpTool::Method method);
QString typeName(InputType type);
// How many letters (ignoring case) must be inserted, removed or replaced to make one text the other.
int editDistance(const QString& a, const QString& b);
// The commands whose names are a few edits away from a mistyped one, closest first.
QStringList closestNames(const QString& name);

// The given values with every input not given set to its default; "{pc}" in a default becomes
// `pcAddress`.
Values withDefaults(const Command& command, const Values& given,
                    const QString& pcAddress = QStringLiteral("192.168.1.10"));

// Whether check() holds a whole number to its input's range, or only to being a whole number: the
// window's value box sends the number it holds, keeping the upper bound itself as it is typed.
enum class Range { Checked, Unchecked };

// The first refusal, inputs in the command's order: a name the command does not know, a required
// input missing, a value its type or range does not take. Values as withDefaults gives them.
std::optional<Refusal> check(const Command& command, const Values& values, Range range = Range::Checked);

struct Refused : std::runtime_error {
    explicit Refused(Refusal r);
    Refusal refusal;
};

// The lines the request carries (GET: after the path's "?"), unchecked. Values as withDefaults
// gives them.
QStringList formLines(const Command& command, const Values& values);

// The request exactly as the window sends it, to `ip`. Throws Refused when check() refuses.
httpTool::Request buildRequest(const Command& command, const Values& values, const QString& ip,
                               Range range = Range::Checked);

// The command's reading of its reply.
Reply read(const Command& command, const QString& text);

} // namespace commandTool
