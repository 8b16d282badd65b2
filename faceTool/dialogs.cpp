/*
 * Puts the window's questions to the operator in modal Qt boxes and hands back the answers. Each
 * QtDialogs call builds its box, blocks until the operator answers, and turns a cancel into false
 * or an empty string, so a caller needs no other signal. The parent window and the start folder
 * are its only state between calls. FolderMemoryDialogs wraps another Dialogs object and changes
 * just the path a save dialog starts from, then learns from the path that comes back.
 */
#include "faceTool/dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace faceTool {

namespace {
// The title of the boxes whose caller gives no caption: info, error and choose.
QString appCaption()
{
    return QStringLiteral("Device Tool");
}

// Ctrl+Enter in the text box confirms; Enter alone is a new line.
class ConfirmOnCtrlEnter : public QObject {
public:
    // The text box is the filter's parent and deletes it, so the code that creates one keeps no
    // pointer. The dialog is only borrowed.
    ConfirmOnCtrlEnter(QPlainTextEdit* box, QDialog* dialog) : QObject(box), m_dialog(dialog)
    {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Enter on the number pad arrives with KeypadModifier set, so that bit is masked out
            // before the comparison. The comparison is exact: Ctrl+Shift+Enter does not confirm.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
                m_dialog->accept();
                // Consumed here, so the key does not reach the text box as well.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog* m_dialog;
};

} // namespace

void QtDialogs::info(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, appCaption(), text, QMessageBox::Ok, m_parent);
    // What a box tells (a folder's path, a count) can be selected and copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

bool QtDialogs::confirm(const QString& text, const QString& caption, Icon icon)
{
    // Icon::None, or a value the switch does not handle, leaves the box without an icon.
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
    // Escape or the window's close button counts as Cancel, so anything but OK gives false.
    return box.exec() == QMessageBox::Ok;
}

QString QtDialogs::openFile(const QString& filter)
{
    return QFileDialog::getOpenFileName(m_parent, QString(), m_startFolder, filter);
}

QString QtDialogs::saveFile(const QString& caption, const QString& suggested, const QString& filter)
{
    // Only a path comes back; nothing is written here.
    return QFileDialog::getSaveFileName(m_parent, caption, suggested, filter);
}

// The layout makes the widgets children of the stack dialog, so they go with it and the text is
// read before the return. A confirmed empty text and a cancel both come back empty.
QString QtDialogs::askText(const QString& caption, const QString& label)
{
    // Tab leaves the text box for the buttons, as in every other field.
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("askTextDialog"));
    dialog.setWindowTitle(caption);
    auto* box = new QPlainTextEdit;
    box->setObjectName(QStringLiteral("askTextBox"));
    box->setTabChangesFocus(true);
    new ConfirmOnCtrlEnter(box, &dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(label));
    layout->addWidget(box, 1);
    layout->addWidget(buttons);
    dialog.resize(420, 240);
    box->setFocus();
    return dialog.exec() == QDialog::Accepted ? box->toPlainText() : QString();
}

QString QtDialogs::askPassword(const QString& caption, const QString& label)
{
    bool ok = false;
    const QString text = QInputDialog::getText(m_parent, caption, label, QLineEdit::Password, QString(), &ok);
    return ok ? text : QString();
}

QString QtDialogs::askPasswordWithOption(const QString& caption, const QString& label, const QString& option,
                                         bool* ticked)
{
    QDialog box(m_parent);
    box.setWindowTitle(caption);
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    auto* tick = new QCheckBox(option);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(label));
    layout->addWidget(field);
    layout->addWidget(tick);
    layout->addWidget(buttons);
    const bool ok = box.exec() == QDialog::Accepted;
    // The caller may pass null when the tick does not matter. Otherwise a value is written on both
    // paths, and a tick set before cancelling is reported as false.
    if (ticked)
        *ticked = ok && tick->isChecked();
    // Not null when confirmed empty: an empty password is a password.
    return ok ? (field->text().isNull() ? QStringLiteral("") : field->text()) : QString();
}

void QtDialogs::error(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, appCaption(), text, QMessageBox::Ok, m_parent);
    box.exec();
}

bool QtDialogs::choose(const QString& text, const QString& details, const QString& accept,
                       const QString& reject)
{
    // No standard buttons, so that only the two named ones answer the question.
    QMessageBox box(QMessageBox::Question, appCaption(), text, QMessageBox::NoButton, m_parent);
    QPushButton* yes = box.addButton(accept, QMessageBox::AcceptRole);
    box.addButton(reject, QMessageBox::RejectRole);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
    // Buttons added by text have no standard code to compare, so the clicked one is recognised by
    // its pointer. Closing the box otherwise is not `accept` and gives false.
    return box.clickedButton() == yes;
}

QString QtDialogs::openFolder(const QString& caption)
{
    return QFileDialog::getExistingDirectory(m_parent, caption);
}

QString FolderMemoryDialogs::saveFile(const QString& caption, const QString& suggested, const QString& filter)
{
    // The suggested path stands until a file with this exact filter text has been saved. After
    // that only its file name is kept: with "E:/out" remembered, "D:/a/list.csv" becomes
    // "E:/out/list.csv".
    QString start = suggested;
    if (const auto folder = m_folders.constFind(filter); folder != m_folders.constEnd())
        start = QDir(*folder).filePath(QFileInfo(suggested).fileName());
    const QString chosen = m_inner->saveFile(caption, start, filter);
    // A cancelled dialog leaves the remembered folder as it was.
    if (!chosen.isEmpty())
        m_folders.insert(filter, QFileInfo(chosen).absolutePath());
    return chosen;
}

} // namespace faceTool
