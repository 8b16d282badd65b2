#pragma once

// A reply's JSON text laid out again without changing a value or the order of members: the
// bytes of every string and number stay as received.

#include <QByteArray>

#include <functional>
#include <optional>

namespace devicectl {

// Levels of arrays and objects laid out one member a line; deeper ones stay compact on their
// line, so that the layout of any reply grows with its size alone, not with its nesting.
inline constexpr int kLaidOutLevels = 16;

// Indented by two spaces per level (up to kLaidOutLevels), a member's name followed by ": ";
// nullopt when the text is not one JSON value (white space around it allowed).
std::optional<QByteArray> prettyJson(const QByteArray& text);
// The same handed to `sink` in pieces of about a megabyte, in order, each cut after a line break
// that no password member's value spans, so that masking each piece masks as masking the whole
// would; false (nothing handed) when the text is not one JSON value.
using PieceSink = std::function<void(const QByteArray& piece)>;
bool prettyJson(const QByteArray& text, const PieceSink& sink);
// The same without any white space between the tokens.
std::optional<QByteArray> compactJson(const QByteArray& text);

} // namespace devicectl
