#pragma once

// A reply's JSON text laid out again without changing a value or the order of members: the
// bytes of every string and number stay as received.

#include <QByteArray>

#include <optional>

namespace devicectl {

// Levels of arrays and objects laid out one member a line; deeper ones stay compact on their
// line, so that the layout of any reply grows with its size alone, not with its nesting.
inline constexpr int kLaidOutLevels = 16;

// Indented by two spaces per level (up to kLaidOutLevels), a member's name followed by ": ";
// nullopt when the text is not one JSON value (white space around it allowed).
std::optional<QByteArray> prettyJson(const QByteArray& text);
// The same without any white space between the tokens.
std::optional<QByteArray> compactJson(const QByteArray& text);

} // namespace devicectl
