// "比较...": two history rows' bodies compared as JSON. The comparison itself (paths, the
// ignore list, which body a row contributes) lives in historyTool/jsonDiff; here the window
// shows it.
#include "faceTool/compareRowsDialog.h"

#include <QColor>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "dataTool/json.h"
#include "faceTool/widgets.h"
#include "historyTool/jsonDiff.h"
#include "historyTool/render.h"

namespace faceTool {

namespace {

// A value in the table stays one readable line: a photo's Base64 would make the row unusable.
constexpr qsizetype kShownChange = 300;

// The id is filled in first, then the four texts in a single pass, so a target holding percent
// signs, such as "/a%20b", is not taken for another placeholder. The time is milliseconds since
// the epoch, shown in local time.
QString rowCaption(const historyTool::Exchange& x)
{
    return QStringLiteral("#%1  %2  %3  %4 %5")
        .arg(x.id)
        .arg(QDateTime::fromMSecsSinceEpoch(x.time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
             x.origin, x.method, x.target);
}

// A body as the sides show it: JSON indented (texts past kShownValueLimit shortened, as in the
// detail), with the line each member starts on, by its path as historyTool::compareJson names
// it; anything else as the detail shows it.
class SideText {
public:
    // Does all the work at once: text() and lines() only hand out what was built here. The root
    // goes in with an empty path, so it gets no entry in the line map.
    explicit SideText(const QByteArray& body)
    {
        // The view carries the body's own length, so a zero byte inside the body does not end the
        // text early.
        const auto value =
            dataTool::json::parseUtf8(std::string_view(body.constData(), std::size_t(body.size())));
        if (!value) {
            // The line map stays empty here, so lineOf() answers -1 for every path and showLine()
            // falls back to the top of this side.
            m_text = historyTool::messageText({{}, body, false}, historyTool::Form::Readable);
            return;
        }
        add(*value, QString(), QString(), 0, false);
        // One list entry is one line of the text, so an index into m_lines serves as the block
        // number that showLine() looks up. Whoever adds output must keep to one entry per line.
        m_text = m_lines.join(u'\n');
    }
    const QString& text() const { return m_text; }
    const QHash<QString, int>& lines() const { return m_lineOf; }

private:
    // Compact output (-1) keeps a value on one line, with a newline inside a string written as \n.
    // Non-ASCII text stays readable, and bytes that are not valid UTF-8 are replaced instead of
    // making dump() throw.
    static QString dumped(const dataTool::json::Value& v)
    {
        return QString::fromStdString(
            v.dump(-1, ' ', false, dataTool::json::Value::error_handler_t::replace));
    }
    // Must spell a path exactly as the diff does, or the lookup by path misses the member. Under
    // "data", the name "age" gives data.age, while "a.b" goes into brackets, data["a.b"], so that
    // its dot is not read as a level.
    static QString memberPath(const QString& parent, const QString& name)
    {
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
        if (plain.match(name).hasMatch())
            return parent.isEmpty() ? name : parent + u'.' + name;
        return parent + u'[' + dataTool::json::write(dataTool::json::Value(name.toStdString())) + u']';
    }

    // Writes v and what lies below it, depth first. For {"a":[1,2]} the lines are: 0 the opening
    // brace, 1 "a" with its bracket, 2 and 3 the numbers, 4 and 5 the closings; the map then holds
    // a=1, a[0]=2, a[1]=3. The key comes already quoted with its colon; comma tells whether a
    // sibling follows.
    void add(const dataTool::json::Value& v, const QString& path, const QString& key, int depth, bool comma)
    {
        const QString indent(4 * depth, u' ');
        const QString end = comma ? QStringLiteral(",") : QString();
        // Taken before the line is appended, when the list's size is still the number of the line
        // about to be written.
        if (!path.isEmpty())
            m_lineOf.insert(path, int(m_lines.size()));
        const bool object = v.is_object();
        // An empty object or array is treated like a plain value, so it stays on one line as {} or
        // [] instead of an opening and a closing line.
        if ((!object && !v.is_array()) || v.empty()) {
            QString shown;
            if (v.is_string()) {
                const QString text = QString::fromStdString(v.get_ref<const std::string&>());
                // The cut text is dumped again so that its quotes and escapes stay whole; the note
                // with the full length goes after the closing quote.
                shown = text.size() > historyTool::kShownValueLimit
                            ? dumped(dataTool::json::Value(text.left(200).toStdString())) +
                                  QStringLiteral("…（共 %1 字符）").arg(text.size())
                            : dumped(v);
            } else {
                shown = dumped(v);
            }
            m_lines << indent + key + shown + end;
            return;
        }
        m_lines << indent + key + (object ? u'{' : u'[');
        // Counted beside the iterator: it gives array members their index and finds the last
        // member, which takes no comma. With three members, more is true, true, false.
        std::size_t i = 0;
        for (auto it = v.begin(); it != v.end(); ++it, ++i) {
            const bool more = i + 1 < v.size();
            if (object) {
                // key() may be asked only of an object's iterator; on an array it throws.
                const QString name = QString::fromStdString(it.key());
                add(*it, memberPath(path, name),
                    dumped(dataTool::json::Value(it.key())) + QStringLiteral(": "), depth + 1, more);
            } else {
                add(*it, path + u'[' + QString::number(i) + u']', QString(), depth + 1, more);
            }
        }
        // The container's own comma belongs after its closing bracket, so the opening line goes
        // without one.
        m_lines << indent + (object ? u'}' : u']') + end;
    }

    QStringList m_lines;
    QHash<QString, int> m_lineOf;
    QString m_text;
};

// The line of the path's member, else of the nearest member above it that has one (a path into
// a text that holds JSON, a member this side lacks); -1 when none.
int lineOf(const QHash<QString, int>& lines, QString path)
{
    // With only data.persons in the map, data.persons[2].name is tried whole, then as
    // data.persons[2], then as data.persons, which is found.
    while (!path.isEmpty()) {
        if (const auto found = lines.constFind(path); found != lines.cend())
            return found.value();
        // Cuts at whichever separator comes last, so each pass shortens the path. With neither
        // left, -1 becomes 0, the path empties and the loop ends. A quoted name with a dot inside
        // just takes an extra step: a["x.y"], a["x, a.
        path.truncate(std::max<qsizetype>(std::max(path.lastIndexOf(u'.'), path.lastIndexOf(u'[')), 0));
    }
    return -1;
}

// Puts a line in view and marks it; none (-1): the top, unmarked.
void showLine(QPlainTextEdit* side, int line)
{
    QTextCursor cursor(side->document()->findBlockByNumber(std::max(line, 0)));
    // The cursor has to move first, since centerCursor() scrolls to wherever it stands.
    side->setTextCursor(cursor);
    side->centerCursor();
    // The list replaces the earlier marks, so an empty one clears the line marked before.
    QList<QTextEdit::ExtraSelection> marks;
    if (line >= 0) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(QColor(255, 243, 176));
        // The cursor selects no text; this property is what makes the colour fill the whole line.
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = cursor;
        marks << mark;
    }
    side->setExtraSelections(marks);
}

QString shownValue(const QString& value)
{
    // Exactly 300 characters pass whole; 301 become the first 300 and a note giving 301. Only the
    // table is shortened, the path kept for the lookup is not.
    if (value.size() <= kShownChange)
        return value;
    return value.left(kShownChange) + QStringLiteral("…（共 %1 字符）").arg(value.size());
}

QWidget* sideColumn(QLabel* caption, QPlainTextEdit* body)
{
    // Created without a parent: the splitter it is added to takes ownership, and the layout hands
    // caption and body to the box.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(caption);
    layout->addWidget(body, 1);
    return box;
}

// Why a side cannot be compared: "左侧没有正文", "右侧不是JSON".
QString sideFault(const QString& side, const QByteArray& body)
{
    // Asked only about a side that failed to parse. A body of nothing but whitespace counts as
    // having none.
    return side + (body.trimmed().isEmpty() ? QStringLiteral("没有正文") : QStringLiteral("不是JSON"));
}

} // namespace

CompareRowsDialog::CompareRowsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("historyCompareDialog"));
    setWindowTitle(QStringLiteral("比较"));
    ui.historyCompareLeftRow = makeLabel(QString(), QStringLiteral("historyCompareLeftRow"));
    ui.historyCompareRightRow = makeLabel(QString(), QStringLiteral("historyCompareRightRow"));
    // A long path is cut at the column's edge (whole in the tooltip) rather than widen the window.
    for (QLabel* caption : {ui.historyCompareLeftRow, ui.historyCompareRightRow})
        caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui.historyCompareLeft = makeViewer(QStringLiteral("historyCompareLeft"));
    ui.historyCompareRight = makeViewer(QStringLiteral("historyCompareRight"));
    ui.historyCompareChanges = new QTableWidget(0, 4);
    ui.historyCompareChanges->setObjectName(QStringLiteral("historyCompareChanges"));
    ui.historyCompareChanges->setHorizontalHeaderLabels(
        {QStringLiteral("路径"), QStringLiteral("变化"), QStringLiteral("之前"), QStringLiteral("之后")});
    ui.historyCompareChanges->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.historyCompareChanges->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui.historyCompareChanges->setWordWrap(false);
    ui.historyCompareChanges->verticalHeader()->setVisible(false);
    ui.historyCompareChanges->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    ui.historyCompareChanges->horizontalHeader()->setStretchLastSection(true);
    ui.historyCompareChanges->horizontalHeader()->resizeSection(0, 220);
    ui.historyCompareChanges->horizontalHeader()->resizeSection(1, 56);
    ui.historyCompareChanges->horizontalHeader()->resizeSection(2, 200);
    ui.historyCompareStatus = makeLabel(QString(), QStringLiteral("historyCompareStatus"));
    // Joined with a comma and a space; ignoreList() splits at the comma and trims the space, so
    // the defaults come back as they were.
    ui.historyCompareIgnore = makeEdit(QStringLiteral("historyCompareIgnore"),
                                       historyTool::defaultJsonIgnore().join(QStringLiteral(", ")));
    ui.historyCompareIgnore->setToolTip(QStringLiteral(
        "成员名：不论在哪一层都不比较；含“.”或“[”的是路径（如 data.persons[*].name）：它和它下面的都不比较"));

    auto* sides = new QSplitter(Qt::Horizontal);
    sides->addWidget(sideColumn(ui.historyCompareLeftRow, ui.historyCompareLeft));
    sides->addWidget(sideColumn(ui.historyCompareRightRow, ui.historyCompareRight));
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(sides);
    split->addWidget(ui.historyCompareChanges);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    auto* ignoreRow = new QHBoxLayout;
    ignoreRow->addWidget(new QLabel(QStringLiteral("忽略（逗号分隔）：")));
    ignoreRow->addWidget(ui.historyCompareIgnore, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ui.historyCompareStatus, 1);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close);
    bottom->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(ignoreRow);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    resize(900, 640);

    // Hiding keeps the loaded rows and the edited ignore list for the next time the window is
    // shown.
    QObject::connect(close, &QDialogButtonBox::rejected, this, &QDialog::hide);
    // Connected after the default text is in place. From then on each edit of the list compares
    // the loaded rows again.
    QObject::connect(ui.historyCompareIgnore, &QLineEdit::textChanged, this, &CompareRowsDialog::compare);
    // The row is -1 when no cell is current, as may happen when compare() empties the table, and a
    // fresh row has no item until it is filled; both leave the sides where they are.
    QObject::connect(ui.historyCompareChanges, &QTableWidget::currentCellChanged, this, [this](int row) {
        const QTableWidgetItem* path = row < 0 ? nullptr : ui.historyCompareChanges->item(row, 0);
        if (!path)
            return;
        // Read from the item's data, not its text: a change of the whole body shows a label there
        // while its real path is empty, which sends both sides to the top.
        const QString at = path->data(Qt::UserRole).toString();
        // Each side is searched in its own map, because the same member can start on different
        // lines, or exist on one side only.
        showLine(ui.historyCompareLeft, lineOf(m_leftLines, at));
        showLine(ui.historyCompareRight, lineOf(m_rightLines, at));
    });
}

// Both rows must be non-null, as they are dereferenced at once. The smaller id goes left: 12 and 9
// put 9 there.
void CompareRowsDialog::load(historyTool::ExchangePtr first, historyTool::ExchangePtr second)
{
    if (second->id < first->id)
        std::swap(first, second);
    m_left = std::move(first);
    m_right = std::move(second);
    // Returns the line map by value, so it outlives the local SideText.
    const auto show = [](const historyTool::Exchange& x, QLabel* caption, QPlainTextEdit* body) {
        caption->setText(rowCaption(x));
        caption->setToolTip(caption->text());
        const SideText side(historyTool::comparedBody(x));
        body->setPlainText(side.text());
        return side.lines();
    };
    m_leftLines = show(*m_left, ui.historyCompareLeftRow, ui.historyCompareLeft);
    m_rightLines = show(*m_right, ui.historyCompareRightRow, ui.historyCompareRight);
    // Comes last, when both texts and line maps belong to the new rows, so that the paths listed
    // are looked up in matching maps.
    compare();
}

// Read from the box at each call, with no copy kept. Blank entries drop out: "id, ，name," gives id
// and name.
QStringList CompareRowsDialog::ignoreList() const
{
    // A full-width comma too: the list is typed beside Chinese text.
    static const QRegularExpression separator(QStringLiteral("[,，]"));
    QStringList entries;
    for (const QString& part : ui.historyCompareIgnore->text().split(separator)) {
        const QString entry = part.trimmed();
        if (!entry.isEmpty())
            entries << entry;
    }
    return entries;
}

void CompareRowsDialog::compare()
{
    QTableWidget* table = ui.historyCompareChanges;
    // Emptied before anything else, so that the early returns below leave no rows of an earlier
    // comparison.
    table->setRowCount(0);
    // Before the first load() there are no rows, yet an edit of the ignore list already leads
    // here.
    if (!m_left || !m_right) {
        ui.historyCompareStatus->clear();
        return;
    }
    const historyTool::JsonDiff diff = historyTool::compareRows(*m_left, *m_right, ignoreList());
    // Both sides are checked, so the status can name two faults at once, left first.
    if (!diff.bothJson()) {
        QStringList faults;
        if (!diff.leftIsJson)
            faults << sideFault(QStringLiteral("左侧"), historyTool::comparedBody(*m_left));
        if (!diff.rightIsJson)
            faults << sideFault(QStringLiteral("右侧"), historyTool::comparedBody(*m_right));
        ui.historyCompareStatus->setText(faults.join(QStringLiteral("，")));
        return;
    }
    // The rows have to exist before setItem() can place cells in them.
    table->setRowCount(int(diff.changes.size()));
    int row = 0;
    for (const historyTool::JsonChange& change : diff.changes) {
        // The order of the cells is the order of the header labels set in the constructor.
        const QString cells[] = {change.path.isEmpty() ? QStringLiteral("（整体）") : change.path,
                                 historyTool::jsonChangeKindName(change.kind), shownValue(change.before),
                                 shownValue(change.after)};
        for (int column = 0; column < 4; ++column)
            table->setItem(row, column, new QTableWidgetItem(cells[column]));
        table->item(row, 0)->setData(Qt::UserRole, change.path);
        ++row;
    }
    // Counts what is left after the ignore list, so bodies that differ only in ignored members
    // read as having no difference.
    ui.historyCompareStatus->setText(diff.changes.empty()
                                         ? QStringLiteral("没有不同")
                                         : QStringLiteral("%1 处不同").arg(diff.changes.size()));
}

} // namespace faceTool
