/*
 * Keeps the outcome of an import run in a CSV file beside the input and reads such files back for
 * a later run. ResultsFile::create() opens a new file under a time-stamped name, write() adds a
 * row as it ends, and readEarlierResults() gathers the files of the same input into one result per
 * person ID. Writer and reader share the name prefix, the timestamp format, the column order and
 * the state words, so a change to one of these must keep older files readable.
 */
#include "enrollTool/results.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>

#include "dataTool/csv.h"
#include "enrollTool/sheet.h"
#include "platformTool/platform.h"

namespace enrollTool {

namespace {

// These words are stored in the results files and read back by stateOf(). They must differ within
// a table, and Pending must stay first because it is what an unknown word turns into.
const std::array<std::pair<PersonState, const char16_t*>, 9> kPersonTexts{{
    {PersonState::Pending, u"待执行"},
    {PersonState::Created, u"已创建"},
    {PersonState::Updated, u"已更新"},
    {PersonState::Unchanged, u"无需更新"},
    {PersonState::Declined, u"未更新"},
    {PersonState::Failed, u"失败"},
    {PersonState::TimedOut, u"超时"},
    {PersonState::NotRun, u"未执行"},
    {PersonState::Skipped, u"已跳过"},
}};

const std::array<std::pair<FaceState, const char16_t*>, 7> kFaceTexts{{
    {FaceState::Pending, u"待执行"},
    {FaceState::Registered, u"已注册"},
    {FaceState::NoPhoto, u"无照片"},
    {FaceState::Failed, u"失败"},
    {FaceState::TimedOut, u"超时"},
    {FaceState::NotRun, u"未执行"},
    {FaceState::Kept, u"未上传"},
}};

template <class State, std::size_t N>
QString textOf(const std::array<std::pair<State, const char16_t*>, N>& texts, State state)
{
    for (const auto& [s, text] : texts)
        if (s == state)
            return QString::fromUtf16(text);
    return QString();
}

template <class State, std::size_t N>
State stateOf(const std::array<std::pair<State, const char16_t*>, N>& texts, const QString& text)
{
    for (const auto& [s, t] : texts)
        if (text == QString::fromUtf16(t))
            return s;
    // A word not in the table, from an edited file for example, counts as the first entry,
    // Pending.
    return texts.front().first;
}

// Year first and fixed width, so stamps sort by time as plain text. The reader cuts names by this
// string's length, so the format must be as long as what it produces, 15 characters here.
const QString kTimestampFormat = QStringLiteral("yyyyMMdd-HHmmss");

} // namespace

QString stateText(PersonState state)
{
    return textOf(kPersonTexts, state);
}

QString stateText(FaceState state)
{
    return textOf(kFaceTexts, state);
}

QString RowResult::summary() const
{
    QString text = stateText(person) + QStringLiteral("，") + stateText(face);
    if (!note.isEmpty())
        text += QStringLiteral(": ") + note;
    return text;
}

// A folder keeps its whole name, a file loses its last suffix: the folder "staff.v2" and the file
// "staff.v2.csv" both give "staff.v2.results-".
QString resultsPrefix(const QString& input)
{
    const QFileInfo info(input);
    return (info.isDir() ? info.fileName() : info.completeBaseName()) + QStringLiteral(".results-");
}

// Tries the input's own folder, then the fallback. Go by the returned pointer, not by `error`: a
// failure in the first folder leaves its text there even when the fallback then works.
std::unique_ptr<ResultsFile> ResultsFile::create(const QString& input, const QString& fallbackFolder,
                                                 QString* error)
{
    const QFileInfo info(input);
    const QString stem = resultsPrefix(input) + QDateTime::currentDateTime().toString(kTimestampFormat);
    QStringList folders{info.absolutePath()};
    if (!fallbackFolder.isEmpty())
        folders << fallbackFolder;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        // Rights are narrowed to the owner just for a folder made here, as the files hold names
        // and IDs; one that already exists keeps its own.
        if (folder == fallbackFolder && !dir.exists() && QDir().mkpath(folder))
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A second run within the same second gets "-2", then "-3" and so on. A name already taken
        // moves on to the next number; other errors give up on the folder.
        for (int n = 1; n < 1000; ++n) {
            const QString name =
                n == 1 ? stem + QStringLiteral(".csv") : QStringLiteral("%1-%2.csv").arg(stem).arg(n);
            std::unique_ptr<ResultsFile> file(new ResultsFile(dir.filePath(name)));
            // Created exclusively: never over a file that is there, even one made a moment ago,
            // nor through a link; 0600 whatever the umask. Written as rows end, so not replaced
            // whole like the exports.
            platformTool::NativeFile fd = platformTool::kNoFile;
            const auto ec =
                platformTool::createNewFile(QFile::encodeName(file->m_path).constData(), 0600, fd);
            // Once open, the QFile owns the handle and closes it. If opening fails, the handle is
            // still ours, so it is closed below and the empty file removed.
            if (!ec && file->m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
                // A byte order mark, so that spreadsheets take the file as UTF-8.
                file->m_file.write("\xEF\xBB\xBF");
                // The reader takes cells by position, 1 for the ID and 3 to 6 for the states, note
                // and fingerprint, so the order here, in write() and there must agree.
                file->m_file.write(
                    dataTool::csvLine({QStringLiteral("行"), QStringLiteral("人员ID"), QStringLiteral("姓名"),
                                       QStringLiteral("人员"), QStringLiteral("人脸"), QStringLiteral("说明"),
                                       QStringLiteral("校验")})
                        .toUtf8() +
                    "\r\n");
                file->m_file.flush();
                return file;
            }
            if (!ec) {
                platformTool::closeFile(fd);
                platformTool::removeFile(QFile::encodeName(file->m_path).constData());
            }
            if (ec == boost::system::errc::file_exists)
                continue;
            if (error)
                *error = ec ? QString::fromLocal8Bit(ec.message().c_str()) : file->m_file.errorString();
            break; // this folder cannot be written
        }
    }
    return nullptr;
}

bool ResultsFile::write(int line, const QString& id, const QString& name, const RowResult& result,
                        const QString& fingerprint)
{
    const QString text = dataTool::csvLine({QString::number(line), id, name, stateText(result.person),
                                            stateText(result.face), result.note, fingerprint}) +
                         QStringLiteral("\r\n");
    // Flushed per row, so finished rows are with the system if the program ends midway. A failure
    // of either the write or the flush returns false.
    const bool ok = m_file.write(text.toUtf8()) >= 0;
    return m_file.flush() && ok;
}

// Files are read oldest first and a later row replaces an earlier one with the same ID as a whole;
// states are not merged.
QHash<QString, EarlierResult> readEarlierResults(const QString& input, const QStringList& otherFolders)
{
    const QString prefix = resultsPrefix(input);
    QStringList folders{QFileInfo(input).absolutePath()};
    folders << otherFolders;
    // Oldest first by the time in the name; the folder does not matter.
    QList<QFileInfo> files;
    for (const QString& folder : folders) {
        for (const QFileInfo& file :
             QDir(folder).entryInfoList({prefix + QStringLiteral("*.csv")}, QDir::Files | QDir::Readable))
            files << file;
    }
    // "<prefix><yyyyMMdd-HHmmss>[-N].csv": by the time, then by N (none counts as 1).
    const auto order = [&prefix](const QFileInfo& f) {
        // The 4 is ".csv", which the name filter guarantees. For "<stamp>-12" the rest has 18
        // characters, more than 15, so the number starts at position 16 and gives 12. Compared as
        // a number, 10 sorts after 9.
        const QString rest = f.fileName().mid(prefix.size()).chopped(4);
        const QString stamp = rest.left(kTimestampFormat.size());
        const int n = rest.size() > stamp.size() ? rest.mid(stamp.size() + 1).toInt() : 1;
        return std::pair(stamp, n);
    };
    std::sort(files.begin(), files.end(),
              [&order](const QFileInfo& a, const QFileInfo& b) { return order(a) < order(b); });

    QHash<QString, EarlierResult> earlier;
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QByteArray bytes = file.readAll();
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8.decode(bytes);
        std::vector<QStringList> rows;
        try {
            rows = parseCsv(text, info.filePath());
        } catch (const SheetError&) {
            // A file that cannot be parsed is passed over whole, and the others still count.
            continue;
        }
        // Row 0 is the header. An empty file has no rows and the loop does not start.
        for (std::size_t r = 1; r < rows.size(); ++r) {
            const QStringList& cells = rows[r];
            // Leaves out rows without the fingerprint column, such as one cut off while being
            // written.
            if (cells.size() < 7)
                continue;
            EarlierResult e;
            e.fingerprint = cells[6];
            e.result.person = stateOf(kPersonTexts, cells[3]);
            e.result.face = stateOf(kFaceTexts, cells[4]);
            e.result.note = cells[5];
            e.result.fromEarlierRun = true;
            earlier.insert(cells[1], e);
        }
    }
    return earlier;
}

} // namespace enrollTool
