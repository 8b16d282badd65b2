#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>

#include "deviceToolVersion.h"
#include "faceTool/TForm1.h"
#include "faceTool/qtTranslations.h"
#include "fleetTool/keyring.h"

int main(int argc, char** argv)
{
    // Answered before QApplication exists, so they need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::puts("Device Tool " DEVICETOOL_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::puts("Usage: DeviceTool [--version] [--help] [Qt options]\n"
                      "Opens the Device Tool window. base64.txt goes into the working directory.");
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Device Tool"));
    faceTool::installQtTranslations(app);
    faceTool::TForm1 form;
    form.rememberSettingsIn(faceTool::TForm1::defaultSettingsFile());
    // "记住密码" keeps passwords in the desktop's keyring (the kept terminals' are read back now).
    form.devicesPage().useKeyring(std::make_unique<fleetTool::QtKeyring>());
    form.show();
    return QApplication::exec();
}
