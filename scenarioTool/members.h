#pragma once

// What the parser and the run share: ${NAME} in texts, members of a JSON value by path, the
// tests of an expectation and the masking of secrets.

#include <QString>
#include <QStringList>

#include <optional>

#include "scenarioTool/scenario.h"

namespace scenarioTool::detail {

// The names a text refers to as ${NAME}, in order; a "${" without its "}" or with no valid name
// sets `fault`. "$${" stands for a literal "${".
QStringList referencedNames(const QString& text, QString* fault = nullptr);
// The text with every ${NAME} given in `vars` put in and "$${" turned into "${"; names not in
// `vars` are appended to `missing` and left as written.
QString substitute(const QString& text, const Variables& vars, QStringList* missing = nullptr);
// The text with every ${NAME} given in `vars` put in, kept a template: "$${" and the "${" of a
// value put in stay literal for a later substitute(); names not in `vars` left as written.
QString substituteKeeping(const QString& text, const Variables& vars);

// "data.list[0].id": members by name, arrays by index; a string holding a JSON object or array
// is read through. nullopt when a member is missing, with the path up to it in `missingAt`.
std::optional<Value> member(const Value& root, const QString& path, QString* missingAt = nullptr);
// A path as member() takes it: names separated by dots, each followed by any number of [N].
bool validPath(const QString& path);

// A plain (unquoted) scalar as the JSON value it stands for: true, 12, 1.5, null or a text.
Value plainValue(const QString& s);

// A value as text: a string as it is, anything else as its compact JSON.
QString text(const Value& v);
// Why `actual` fails the expectation (its value already substituted); nullopt when it holds.
// `lenient`: Equals compares the texts of the two values.
std::optional<QString> failure(const Expectation& e, const std::optional<Value>& actual,
                               const QString& missingAt, bool lenient = false);

// Where a step's photo is: a relative path is beside the scenario's file.
QString photoPath(const QString& photo, const QString& scenarioFile);

// A name that stands for a password (PASS, *PASS*, *PASSWORD*, any case).
bool secretName(const QString& name);
// An input whose value is a password: marked secret in the catalogue, or one of the password names.
bool secretInput(const commandTool::Input& in);

} // namespace scenarioTool::detail
