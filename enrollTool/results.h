#pragma once

// How each row of a bulk enrollment ended, and the results file that keeps it beside the
// sheet, so that a later run on the same sheet skips what succeeded.

#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

namespace enrollTool {

enum class PersonState {
    Pending,   // not yet sent
    Created,   // 已创建
    Updated,   // 已更新
    Unchanged, // 无需更新: the terminal holds the row's values already
    Declined,  // 未更新: the operator did not confirm the update
    Failed,    // 失败: the terminal refused, or answered with an error
    TimedOut,  // 超时: no answer; the outcome is unknown until person/find tells
    NotRun,    // 未执行: the run stopped before the row
    Skipped,   // 已跳过: the row has a fault and 只导入无误的行 ran the others
};

enum class FaceState {
    Pending,
    Registered, // 已注册
    NoPhoto,    // 无照片
    Failed,     // 失败
    TimedOut,   // 超时
    NotRun,     // 未执行
    Kept,       // 未上传: the terminal has the person already and 更新已有人脸 is off
};

QString stateText(PersonState state);
QString stateText(FaceState state);

struct RowResult {
    PersonState person = PersonState::Pending;
    FaceState face = FaceState::Pending;
    QString note; // the terminal's msg or the failure text
    bool fromEarlierRun = false;

    bool personDone() const
    {
        return person == PersonState::Created || person == PersonState::Updated ||
               person == PersonState::Unchanged;
    }
    bool faceDone() const
    {
        return face == FaceState::Registered || face == FaceState::NoPhoto || face == FaceState::Kept;
    }
    bool succeeded() const { return personDone() && faceDone(); }
    // Something went wrong that a retry may mend (a declined update is the operator's choice, a
    // skipped row the sheet's fault).
    bool failed() const
    {
        return !succeeded() && person != PersonState::Declined && person != PersonState::Pending &&
               person != PersonState::Skipped;
    }
    bool outcomeUnknown() const { return person == PersonState::TimedOut || face == FaceState::TimedOut; }
    QString summary() const; // "已创建，已注册" or the failure
};

// The results CSV of one run: 行,人员ID,姓名,人员,人脸,说明,校验 (the last column tells a row
// again in a later run). Written row by row as rows end, flushed each time.
class ResultsFile {
public:
    // A new file for this run beside `input` (a sheet, or a photo folder): "<name>.results-
    // <yyyyMMdd-HHmmss>.csv", numbered where that is taken (an existing file, or a link, is
    // never written through), the user's alone (0600), or in `fallbackFolder` (made, 0700,
    // when missing) when the input's folder cannot be written. Null, with the reason in
    // `error`, when neither can be written.
    static std::unique_ptr<ResultsFile> create(const QString& input, const QString& fallbackFolder,
                                               QString* error);

    QString path() const { return m_path; }
    bool write(int line, const QString& id, const QString& name, const RowResult& result,
               const QString& fingerprint);

private:
    explicit ResultsFile(const QString& path) : m_path(path) {}
    const QString m_path;
    QFile m_file;
};

// What earlier runs on the same input recorded, by person ID: the results files beside the
// input and in the given folders (earlier session folders), read oldest first so that the
// newest word on a row wins. Files that cannot be read are passed over.
struct EarlierResult {
    QString fingerprint;
    RowResult result;
};
QHash<QString, EarlierResult> readEarlierResults(const QString& input, const QStringList& otherFolders);

// The file-name prefix of the results files of an input.
QString resultsPrefix(const QString& input);

} // namespace enrollTool
