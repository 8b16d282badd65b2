/*
 * Enrolls the rows of one checked sheet on a terminal and records what became of each. The job
 * built at the bottom creates a fresh run object per terminal, which walks the entries in order
 * and passes each through a person lookup, a person create or update, and a face upload, leaving
 * out the steps that are already done. Every row ends in exactly one call to write(), which both
 * stores the result and feeds the counters. Those counters, together with the trouble that stopped
 * the run, decide the job's status once the loop is over.
 */
#include "fleetTool/batchImport.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <utility>

#include "dataTool/encoders.h"
#include "enrollTool/enrollment.h"
#include "enrollTool/results.h"
#include "enrollTool/sheet.h"

namespace fleetTool {

namespace {

using enrollTool::Entry;
using enrollTool::FaceState;
using enrollTool::Found;
using enrollTool::PersonState;
using enrollTool::Plan;
using enrollTool::RowResult;

// The bulk dialog's own words and rules for the same outcomes.
using enrollTool::faceWanted;
using enrollTool::kFaceKept;
using enrollTool::notReached;
// Note for a person or face reply that carries no usable success value, as opposed to one that
// says false and gives its own message.
const QString kNoSuccess = QStringLiteral("返回的success不是true或false");

// A serial as part of a file name.
QString fileNamePart(const QString& text)
{
    // Letters and digits of any script pass, as do hyphen and underscore; each other character
    // becomes an underscore, so "A/1.b" gives "A_1_b".
    QString part;
    for (const QChar c : text)
        part += c.isLetterOrNumber() || c == u'-' || c == u'_' ? c : QChar(u'_');
    return part;
}

// One terminal's run over the sheet.
class TerminalImport {
public:
    // Only references are kept, so the terminal, sheet and options must outlive the object. The
    // job below uses it as a temporary within one call, which satisfies this.
    TerminalImport(const Terminal& terminal, const enrollTool::CheckedSheet& sheet,
                   const ImportOptions& options)
        : m_terminal(terminal), m_sheet(sheet), m_options(options)
    {
    }

    // Meant to be called once per object, as the counters and m_stop start from their initial
    // values and are not cleared here.
    JobResult run()
    {
        const Target& target = m_terminal.target();
        const QString input =
            resultsInput(m_options.input, target.serial.isEmpty() ? target.address : target.serial);
        // Read before this run's own results file is created, so that new file cannot be mistaken
        // for an earlier one.
        const auto earlier = enrollTool::readEarlierResults(input, m_options.earlierFolders);
        QString error;
        m_results = enrollTool::ResultsFile::create(input, m_options.fallbackFolder, &error);
        if (!m_results)
            return {Status::Failed, QStringLiteral("无法写结果文件: ") + error, {}};

        // The loop runs to the last entry even after a stop or cancel, so the results file still
        // gets a line for each row. Faulty rows are tested first and are therefore written as
        // skipped even then.
        for (const Entry& e : m_sheet.entries) {
            const QString faults = m_sheet.rowFaults(e);
            if (!faults.isEmpty()) {
                write(e, {PersonState::Skipped, FaceState::NotRun, faults, false});
                continue;
            }
            // Rows an earlier run on this terminal ended well are not sent again; of the
            // others, what is done stays done.
            RowResult r;
            const auto it = earlier.constFind(e.id);
            // An earlier result counts only while the row's fingerprint is unchanged. An edited
            // row starts from a default RowResult, as if it had not been sent before.
            if (it != earlier.constEnd() && it->fingerprint == e.fingerprint) {
                r = it->result;
                // Has to come before the succeeded() test, which then judges the row with its face
                // pending instead of kept.
                if (m_options.replaceFaces && r.face == FaceState::Kept)
                    r.face = FaceState::Pending;
                if (!r.succeeded()) {
                    if (!r.personDone())
                        r.person = PersonState::Pending;
                    // A timed-out face keeps its word until person/find has told what happened.
                    if (!r.faceDone() && r.face != FaceState::TimedOut)
                        r.face = FaceState::Pending;
                    // Set only for a row that still has something left to do but whose person part
                    // was finished earlier.
                    r.fromEarlierRun = r.personDone();
                }
            }
            // Three cases share this exit: the row was already done, the terminal stalled on a
            // previous row, or the run was cancelled. Nothing is sent for it.
            if (r.succeeded() || m_stop || m_terminal.cancelled()) {
                write(e, notReached(r));
                continue;
            }
            enroll(e, r);
        }
        // Destroys the results file object before the status is worked out. write() dereferences
        // this pointer, so it must not be called after this point.
        m_results.reset();

        // The order of these tests sets which status wins: cancel, then a stall, then failed rows,
        // then a partial result.
        if (m_terminal.cancelled())
            return {Status::Cancelled, {}, summary()};
        // Only a stall with an unknown outcome whose text begins with the read timeout wording is
        // reported as timed out; other stalls are failures.
        if (m_stop)
            return {m_stop->unknown && m_stop->text.startsWith(QStringLiteral("Read timed out"))
                        ? Status::TimedOut
                        : Status::Failed,
                    m_stop->text, summary()};
        if (m_failed > 0)
            return {Status::Failed, QStringLiteral("%1 行失败").arg(m_failed), summary()};
        // Rows skipped or left as they were: which ones, and why, is in the results file.
        const int rows = int(m_sheet.entries.size());
        // With 10 rows of which 8 succeeded and 2 were skipped, the result is partial with "8/10".
        // An empty sheet compares 0 with 0 and succeeds.
        if (m_succeeded < rows)
            return {Status::Partial, QStringLiteral("%1/%2").arg(m_succeeded).arg(rows), summary()};
        return {Status::Succeeded, {}, summary()};
    }

private:
    // The exchange judged as the bulk run judges it; nullopt when cut off by cancel.
    std::optional<enrollTool::Trouble> exchange(const QString& command, const commandTool::Values& inputs,
                                                commandTool::RunResult& result)
    {
        // The full reply goes to the caller through `result`, while the return value only says
        // whether the exchange went wrong. A refused command comes back with both flags false, so
        // it affects its own row and does not stop the run.
        result = m_terminal.send(command, inputs);
        if (result.outcome.interrupted)
            return std::nullopt;
        if (result.refused)
            return enrollTool::Trouble{false, false, result.refused->text};
        return enrollTool::judge(result.outcome);
    }

    // Takes the row's result by value and updates it step by step. Each early return writes the
    // row first; a path that returned without writing would lose the row from both the file and
    // the counts.
    void enroll(const Entry& e, RowResult r)
    {
        commandTool::RunResult find;
        const auto lookup = exchange(QStringLiteral("person.find"), {{QStringLiteral("id"), e.id}}, find);
        if (!lookup) {
            write(e, notReached(r));
            return;
        }
        Found found;
        // On a stall there is no reply worth parsing, so the trouble's text becomes the note and
        // m_stop keeps the following rows from being sent.
        if (lookup->stall) {
            found.note = lookup->text;
            m_stop = *lookup;
        } else {
            found = enrollTool::readFound(e.id, find.outcome.text);
        }
        // Without knowing whether the person is there, neither create nor update can be chosen.
        // Parts done in an earlier run keep their state.
        if (found.state == Found::State::Unknown) {
            if (!r.personDone())
                r.person = PersonState::Failed;
            r.face = r.faceDone() ? r.face : FaceState::NotRun;
            r.note = QStringLiteral("查询失败: ") + found.note;
            write(e, r);
            return;
        }
        const Plan plan = enrollTool::planEntry(e, found);
        // Unlike the failed lookup above, this overwrites both states, including any carried over
        // from an earlier run.
        if (plan.step == Plan::Step::Refused) {
            r.person = PersonState::Failed;
            r.face = FaceState::NotRun;
            r.note = plan.note;
            write(e, r);
            return;
        }
        // Doubles as the flag for the upload step: it stays empty unless a face is to be sent.
        QString photo;
        // The order matters. A face that timed out earlier is settled by the count from the lookup
        // before faceWanted() is asked, so a face that did arrive is recorded as registered and
        // not sent again. A missing count is taken as 0. A face already done matches no branch and
        // keeps its state.
        if (e.photo.isEmpty()) {
            r.face = FaceState::NoPhoto;
        } else if (r.face == FaceState::TimedOut && found.faceCount.value_or(0) > 0) {
            r.face = FaceState::Registered;
            r.note = QStringLiteral("设备上已有人脸（上次超时后查到）");
        } else if (!r.faceDone() && !faceWanted(e, r, found, m_options.replaceFaces)) {
            r.face = FaceState::Kept;
            r.note = kFaceKept;
        } else if (!r.faceDone()) {
            photo = e.photo;
            r.face = FaceState::Pending;
        }

        // Stays empty when no person request is needed, in which case the code goes straight on to
        // the face.
        std::optional<Plan::Step> step;
        // Both conditions are needed: a person done earlier but since removed from the terminal
        // falls through to the plan.
        if (r.personDone() && found.state == Found::State::Exists) {
            // Done in an earlier run, and there: nothing to send for the person.
        } else if (plan.step == Plan::Step::Create) {
            step = Plan::Step::Create;
        } else if (plan.step == Plan::Step::Keep) {
            r.person = PersonState::Unchanged;
        } else if (m_options.updateExisting) {
            step = Plan::Step::Update;
        } else {
            // Declining the update also leaves the face unsent, since the method returns before
            // the upload.
            r.person = PersonState::Declined;
            r.face = r.faceDone() ? r.face : FaceState::NotRun;
            r.note = QStringLiteral("已在设备上，未确认更新");
            write(e, r);
            return;
        }

        if (step) {
            const bool create = *step == Plan::Step::Create;
            commandTool::RunResult sent;
            const auto trouble =
                exchange(create ? QStringLiteral("person.create") : QStringLiteral("person.update"),
                         enrollTool::personInputs(plan.record), sent);
            if (!trouble) {
                write(e, notReached(r));
                return;
            }
            // A reply without a success value counts as refused, just like an explicit false.
            const bool refused = trouble->stall || !sent.reply.success.value_or(false) || sent.refused;
            // If the outcome is unknown the person may have been stored, hence timed out and not
            // failed. Either way m_stop ends the sending for this terminal.
            if (trouble->stall) {
                r.person = trouble->unknown ? PersonState::TimedOut : PersonState::Failed;
                r.note = trouble->text;
                m_stop = *trouble;
            } else if (!refused) {
                r.person = create ? PersonState::Created : PersonState::Updated;
                r.note = sent.reply.msg.value_or(QString());
            } else {
                r.person = PersonState::Failed;
                // The note comes from the refusal text if the command was refused, else from the
                // reply's message if it had a success value, else from the fixed text.
                r.note = sent.refused
                             ? sent.refused->text
                             : (sent.reply.success ? sent.reply.msg.value_or(QString()) : kNoSuccess);
            }
            // No face is uploaded for a person that was not accepted. Only a face that was due is
            // reset, so states such as no photo or kept survive.
            if (refused) {
                if (!photo.isEmpty())
                    r.face = FaceState::NotRun;
                write(e, r);
                return;
            }
        }

        if (!photo.isEmpty()) {
            QString base64;
            // The photo is encoded only once the person step is through. An unreadable photo fails
            // this row's face alone: the person's state stays and the run goes on.
            try {
                base64 = dataTool::fileToFormBase64(photo);
            } catch (const dataTool::Error& error) {
                r.face = FaceState::Failed;
                r.note = QString::fromUtf8(error.what());
                write(e, r);
                return;
            }
            commandTool::RunResult sent;
            const auto trouble =
                exchange(QStringLiteral("face.create"),
                         {{QStringLiteral("id"), e.id},
                          {QStringLiteral("isEasyWay"),
                           m_options.easyWay ? QStringLiteral("true") : QStringLiteral("false")},
                          {QStringLiteral("faceImgForm"), base64}},
                         sent);
            if (!trouble) {
                write(e, notReached(r));
                return;
            }
            // Saved because each branch below overwrites the note.
            const QString personNote = r.note;
            if (trouble->stall) {
                r.face = trouble->unknown ? FaceState::TimedOut : FaceState::Failed;
                r.note = trouble->text;
                m_stop = *trouble;
            } else if (sent.reply.success.value_or(false)) {
                r.face = FaceState::Registered;
                r.note = sent.reply.msg.value_or(QString());
            } else {
                r.face = FaceState::Failed;
                r.note = sent.reply.success ? sent.reply.msg.value_or(QString()) : kNoSuccess;
            }
            // Both messages are joined only when the face was registered; otherwise the reason for
            // the face's failure stands alone.
            if (!personNote.isEmpty() && r.face == FaceState::Registered)
                r.note = personNote + QStringLiteral("；") + r.note;
        }
        write(e, r);
    }

    void write(const Entry& e, const RowResult& r)
    {
        // The fingerprint is stored with the row so that a later run can match it in run().
        m_results->write(e.line, e.id, e.values.name, r, e.fingerprint);
        // The first matching test counts the row, so a person that was not run is kept out of the
        // failures. A row matching none of them adds to no counter, so the four need not add up to
        // the number of rows.
        if (r.person == PersonState::Skipped)
            ++m_skipped;
        else if (r.succeeded())
            ++m_succeeded;
        else if (r.failed() && r.person != PersonState::NotRun)
            ++m_failed;
        else if (r.person == PersonState::NotRun || r.face == FaceState::NotRun)
            ++m_notRun;
    }

    QString summary() const
    {
        return QStringLiteral("完成 %1，失败 %2，未执行 %3，跳过 %4")
            .arg(m_succeeded)
            .arg(m_failed)
            .arg(m_notRun)
            .arg(m_skipped);
    }

    const Terminal& m_terminal;
    const enrollTool::CheckedSheet& m_sheet;
    const ImportOptions& m_options;
    // Null until run() has created the file, and again once the loop is finished.
    std::unique_ptr<enrollTool::ResultsFile> m_results;
    // Set by a stall in any of the three exchanges and not cleared afterwards.
    std::optional<enrollTool::Trouble> m_stop;
    int m_succeeded = 0, m_failed = 0, m_notRun = 0, m_skipped = 0;
};

} // namespace

// With input "/data/staff.v2.csv" and serial "A/1" the result is "/data/staff.v2-A_1.csv". A
// folder's name is used whole, since a dot in it does not start a suffix, and the result lies next
// to the folder, not inside it.
QString resultsInput(const QString& input, const QString& serial)
{
    const QFileInfo info(input);
    const QString stem = info.isDir() ? info.fileName() : info.completeBaseName();
    const QString suffix = info.isDir() || info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    return info.absoluteDir().filePath(stem + u'-' + fileNamePart(serial) + suffix);
}

// An empty sheet path selects the folder reader. Exceptions from the readers pass through to the
// caller.
ImportInput readImport(const QString& sheet, const QString& photoFolder)
{
    const enrollTool::Sheet read =
        sheet.isEmpty() ? enrollTool::sheetFromFolder(photoFolder) : enrollTool::readSheet(sheet);
    ImportInput in;
    in.sheet = std::make_shared<const enrollTool::CheckedSheet>(enrollTool::checkSheet(read, photoFolder));
    // Made absolute through QDir, which also drops a trailing slash; with one left on,
    // resultsInput() would get an empty folder name from QFileInfo.
    in.input = sheet.isEmpty() ? QDir(photoFolder).absolutePath() : QFileInfo(sheet).absoluteFilePath();
    return in;
}

Action batchImport(std::shared_ptr<const enrollTool::CheckedSheet> sheet, ImportOptions options)
{
    // The job owns the options and a share of the read-only sheet, so both stay alive as long as
    // it does. Each call has its own counters and stop state, so one terminal's stall does not end
    // another's run.
    return {.name = QStringLiteral("批量导入"),
            .job = [sheet = std::move(sheet), options = std::move(options)](const Terminal& terminal) {
                return TerminalImport(terminal, *sheet, options).run();
            }};
}

} // namespace fleetTool
