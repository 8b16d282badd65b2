#pragma once

#include <QString>

class QWidget;

namespace faceTool {

// Every modal box of the window goes through this interface, so tests can answer from a script.
class Dialogs {
public:
    enum class Icon { None, Information, Warning, Error };
    virtual ~Dialogs() = default;
    // A modal box with one OK button.
    virtual void info(const QString& text) = 0;
    // A modal box with OK and Cancel; true for OK.
    virtual bool confirm(const QString& text, const QString& caption, Icon icon) = 0;
    // A file-open dialog with one filter; empty when cancelled.
    virtual QString openFile(const QString& filter) = 0;
    // A file-save dialog with one filter, offering `suggestedName`; empty when cancelled.
    virtual QString saveFile(const QString& filter, const QString& suggestedName) = 0;
    // A text the operator types (several lines allowed) under `label`; empty when cancelled.
    virtual QString askText(const QString& caption, const QString& label) = 0;
    // An error that ended a handler.
    virtual void error(const QString& text) = 0;
};

// The production form: QMessageBox and QFileDialog over the window.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    void info(const QString& text) override;
    bool confirm(const QString& text, const QString& caption, Icon icon) override;
    QString openFile(const QString& filter) override;
    QString saveFile(const QString& filter, const QString& suggestedName) override;
    QString askText(const QString& caption, const QString& label) override;
    void error(const QString& text) override;

private:
    QWidget* m_parent;
};

} // namespace faceTool
