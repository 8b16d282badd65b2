#pragma once

// A file written whole or not at all, for everything the tool writes outside its session
// folder (exports, the saved log, base64.txt): the bytes go to a new file beside the target,
// created exclusively (never through a link) and the user's alone (0600, whatever the umask),
// and commit() puts it in the target's place in one step. Until then, and whenever a step
// fails, the target stays as it was; a link at the target is replaced by the file, never
// followed.

#include <QIODevice>
#include <QString>

#include "platformTool/platform.h"

namespace httpTool {

class AtomicFile : public QIODevice {
public:
    explicit AtomicFile(QString target);
    ~AtomicFile() override; // without a commit() the new file is removed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the new file (`mode` must be WriteOnly); false, with the reason in errorString()
    // (as the system words it), when it cannot be.
    bool open(OpenMode mode) override;
    // Puts what was written in the target's place: false, with errorString(), when a write or
    // this step failed, and then the target is untouched and the new file gone.
    bool commit();

    QString target() const { return m_target; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 size) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void fail(const platformTool::error_code& ec);
    void discard();

    const QString m_target;
    QString m_temporary;
    platformTool::NativeFile m_file = platformTool::kNoFile;
    bool m_failed = false;
};

} // namespace httpTool
