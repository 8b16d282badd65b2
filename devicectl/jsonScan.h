#pragma once

// One JSON value checked straight from its bytes, level by level on a stack of its own and
// without copying a string: a reply of a hundred megabytes or nested a million levels deep
// costs no more than reading it once. Also gives the top-level object's `success`.

#include <QByteArrayView>

#include <optional>

namespace devicectl {

enum class JsonRules {
    // As nlohmann::json::accept(): one value, white space around it, valid UTF-8 in strings.
    Strict,
    // As dataTool::json::parse() reads the decoded text: the first value (what follows is not
    // read), raw control characters and any bytes inside strings, nested kMaxDepth at most.
    Lenient,
};

struct JsonScan {
    bool valid = false;
    bool isObject = false;       // the value is an object
    std::optional<bool> success; // its member `success` (the last given), when true or false
};

JsonScan scanJson(QByteArrayView text, JsonRules rules);

} // namespace devicectl
