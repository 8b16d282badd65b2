#include <QApplication>

#include "faceTool/TForm1.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Device Tool"));
    faceTool::TForm1 form;
    form.show();
    return QApplication::exec();
}
