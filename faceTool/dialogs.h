#pragma once

#include <QHash>
#include <QString>

#include <memory>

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
    // A file-save dialog starting at `suggested`; empty when cancelled.
    virtual QString saveFile(const QString& caption, const QString& suggested, const QString& filter) = 0;
    // A text the operator types (several lines allowed) under `label`; empty when cancelled.
    virtual QString askText(const QString& caption, const QString& label) = 0;
    // A password the operator types, not shown as typed; null when cancelled.
    virtual QString askPassword(const QString& caption, const QString& label) = 0;
    // The same, with a tick box `option` under the field, unticked at first; `ticked` tells
    // whether it was ticked when the operator confirmed.
    virtual QString askPasswordWithOption(const QString& caption, const QString& label, const QString& option,
                                          bool* ticked) = 0;
    // An error that ended a handler.
    virtual void error(const QString& text) = 0;
    // Where the file-open dialog starts (the folder of the last picture chosen).
    virtual void setStartFolder(const QString& folder) { (void)folder; }
    // A modal question with two named buttons, `details` (when given) shown on request beside
    // a long list; true for `accept`.
    virtual bool choose(const QString& text, const QString& details, const QString& accept,
                        const QString& reject) = 0;
    // A folder chooser; empty when cancelled.
    virtual QString openFolder(const QString& caption) = 0;
};

// The production form: QMessageBox and QFileDialog over the window.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    void info(const QString& text) override;
    bool confirm(const QString& text, const QString& caption, Icon icon) override;
    QString openFile(const QString& filter) override;
    QString saveFile(const QString& caption, const QString& suggested, const QString& filter) override;
    QString askText(const QString& caption, const QString& label) override;
    QString askPassword(const QString& caption, const QString& label) override;
    QString askPasswordWithOption(const QString& caption, const QString& label, const QString& option,
                                  bool* ticked) override;
    void error(const QString& text) override;
    void setStartFolder(const QString& folder) override { m_startFolder = folder; }
    bool choose(const QString& text, const QString& details, const QString& accept,
                const QString& reject) override;
    QString openFolder(const QString& caption) override;

private:
    QWidget* m_parent;
    QString m_startFolder;
};

// Every box passed on to `inner`, but a file-save dialog starts in the folder where the last
// file of its kind (its filter: CSV, JSON Lines, HAR, a scenario...) went in this run, so that
// the next export lands beside the last. Nothing of it is kept between runs.
class FolderMemoryDialogs : public Dialogs {
public:
    explicit FolderMemoryDialogs(std::unique_ptr<Dialogs> inner) : m_inner(std::move(inner)) {}
    void info(const QString& text) override { m_inner->info(text); }
    bool confirm(const QString& text, const QString& caption, Icon icon) override
    {
        return m_inner->confirm(text, caption, icon);
    }
    QString openFile(const QString& filter) override { return m_inner->openFile(filter); }
    QString saveFile(const QString& caption, const QString& suggested, const QString& filter) override;
    QString askText(const QString& caption, const QString& label) override
    {
        return m_inner->askText(caption, label);
    }
    QString askPassword(const QString& caption, const QString& label) override
    {
        return m_inner->askPassword(caption, label);
    }
    QString askPasswordWithOption(const QString& caption, const QString& label, const QString& option,
                                  bool* ticked) override
    {
        return m_inner->askPasswordWithOption(caption, label, option, ticked);
    }
    void error(const QString& text) override { m_inner->error(text); }
    void setStartFolder(const QString& folder) override { m_inner->setStartFolder(folder); }
    bool choose(const QString& text, const QString& details, const QString& accept,
                const QString& reject) override
    {
        return m_inner->choose(text, details, accept, reject);
    }
    QString openFolder(const QString& caption) override { return m_inner->openFolder(caption); }

private:
    std::unique_ptr<Dialogs> m_inner;
    QHash<QString, QString> m_folders; // by filter
};

} // namespace faceTool
