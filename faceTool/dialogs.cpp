#include "faceTool/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace faceTool {

namespace {
QString appCaption()
{
    return QStringLiteral("Device Tool");
}
} // namespace

void QtDialogs::info(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, appCaption(), text, QMessageBox::Ok, m_parent);
    box.exec();
}

bool QtDialogs::confirm(const QString& text, const QString& caption, Icon icon)
{
    QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
    switch (icon) {
    case Icon::Information:
        qtIcon = QMessageBox::Information;
        break;
    case Icon::Warning:
        qtIcon = QMessageBox::Warning;
        break;
    case Icon::Error:
        qtIcon = QMessageBox::Critical;
        break;
    case Icon::None:
        break;
    }
    QMessageBox box(qtIcon, caption, text, QMessageBox::Ok | QMessageBox::Cancel, m_parent);
    return box.exec() == QMessageBox::Ok;
}

QString QtDialogs::openFile(const QString& filter)
{
    return QFileDialog::getOpenFileName(m_parent, QString(), QString(), filter);
}

QString QtDialogs::saveFile(const QString& filter, const QString& suggestedName)
{
    return QFileDialog::getSaveFileName(m_parent, QString(), suggestedName, filter);
}

QString QtDialogs::askText(const QString& caption, const QString& label)
{
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(m_parent, caption, label, QString(), &ok);
    return ok ? text : QString();
}

void QtDialogs::error(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, appCaption(), text, QMessageBox::Ok, m_parent);
    box.exec();
}

} // namespace faceTool
