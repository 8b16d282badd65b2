#pragma once

// What the benchmarks that drive the window share besides its lateness (windowLateness.h): a
// dialog interface that answers every question yes and prints what a box would show, the
// process's resident memory, and a window that writes its session folders under a scratch
// folder and needs no display.

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "faceTool/dialogs.h"

namespace bench {

class QuietDialogs : public faceTool::Dialogs {
public:
    void info(const QString& text) override { std::fprintf(stderr, "box: %s\n", qPrintable(text)); }
    bool confirm(const QString&, const QString&, Icon) override { return true; }
    QString openFile(const QString&) override { return {}; }
    QString askText(const QString&, const QString&) override { return {}; }
    QString askPassword(const QString&, const QString&) override { return {}; }
    QString askPasswordWithOption(const QString&, const QString&, const QString&, bool* ticked) override
    {
        *ticked = false;
        return {};
    }
    QString saveFile(const QString&, const QString&, const QString&) override { return {}; }
    void error(const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    bool choose(const QString& text, const QString&, const QString&, const QString&) override
    {
        std::fprintf(stderr, "asked: %s\n", qPrintable(text));
        return true;
    }
    QString openFolder(const QString&) override { return {}; }
};

// Megabytes resident now (Linux).
inline double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// Before the QApplication: the window's session folders go under `data`, not the user's, and
// without a display the window runs offscreen.
inline void prepareWindow(const QTemporaryDir& data)
{
    if (data.isValid())
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace bench
