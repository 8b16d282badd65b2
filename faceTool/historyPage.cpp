// The page "通讯记录": every exchange with the terminal, both ways, as a table over the history's
// model, the selected exchange whole in the detail, filters, exports. The history itself (rows,
// bounds, masking, exports) lives in historyTool; here the window shows it.
#include "faceTool/historyPage.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "faceTool/compareRowsDialog.h"
#include "faceTool/redeliverDialog.h"
#include "faceTool/replyRulesDialog.h"
#include "faceTool/resendDialog.h"
#include "faceTool/widgets.h"
#include "historyTool/curl.h"
#include "historyTool/har.h"
#include "historyTool/historyModel.h"
#include "historyTool/recorder.h"
#include "historyTool/redeliver.h"
#include "historyTool/render.h"
#include "historyTool/scenarioExport.h"
#include "httpTool/atomicFile.h"
#include "httpTool/interrupt.h"

namespace faceTool {

namespace {

using historyTool::HistoryModel;

// The rows shown: the text filter over every column, the kind and the direction.
class HistoryFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // An empty string switches this test off; the "全部类型" entry carries one as its data. The member
    // is assigned before invalidateFilter(), which makes the proxy ask filterAcceptsRow again
    // about the source rows.
    void setKind(const QString& kind)
    {
        m_kind = kind;
        invalidateFilter();
    }
    void setWay(const QString& way)
    {
        m_way = way;
        invalidateFilter();
    }
    void setText(const QString& text)
    {
        m_text = text;
        invalidateFilter();
    }

protected:
    // The three tests are joined by "and": a row has to pass kind, direction and text. The two
    // exact comparisons come first, so the text search over the columns runs just for rows that
    // passed them.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        // Kind and direction are read through their own roles, not from the displayed text, so
        // they compare with the keys stored as data in the combo boxes and not with the captions
        // shown there.
        const QModelIndex first = sourceModel()->index(row, 0, parent);
        if (!m_kind.isEmpty() && first.data(HistoryModel::KindRole).toString() != m_kind)
            return false;
        if (!m_way.isEmpty() && first.data(HistoryModel::WayRole).toString() != m_way)
            return false;
        if (m_text.isEmpty())
            return true;
        // The search reads the display text, so it matches what the table shows, whatever the case
        // of the letters. One matching column is enough.
        for (int column = 0; column < HistoryModel::ColumnCount; ++column) {
            if (sourceModel()
                    ->index(row, column, parent)
                    .data()
                    .toString()
                    .contains(m_text, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

private:
    // All three start empty, so a new filter lets every row through.
    QString m_kind, m_way, m_text;
};

// With a filter on, how many of the rows it lets through, so that a single row shown never reads
// as the whole history.
QString statusText(const HistoryModel& model, const QSortFilterProxyModel& view, bool filtered)
{
    // With 120 rows in the model and 7 passing the filter this gives "显示 7 / 共 120 条"; with no
    // filter on, "共 120 条".
    QString text = filtered ? QStringLiteral("显示 %1 / 共 %2 条").arg(view.rowCount()).arg(model.rowCount())
                            : QStringLiteral("共 %1 条").arg(model.rowCount());
    // Dropped rows are reported apart from the total, which is the model's present row count. With
    // 30 dropped the text ends in "，已丢弃 30 条"; with none the part is left out.
    if (model.dropped() > 0)
        text += QStringLiteral("，已丢弃 %1 条").arg(model.dropped());
    return text;
}

} // namespace

// The order of building matters: recorder, model and filter first, because the status label and
// the table need them; then the widgets; then the connections, which need the widgets; last a
// first showExchange().
HistoryPage::HistoryPage(Session& session, QWidget* parent) : SessionUser(session)
{
    adoptInto(this, parent);
    // The history: rows from the client's requests and from both servers.
    m_recorder = std::make_shared<historyTool::Recorder>(m_session.sessionFolder());
    // The session and the model share this one recorder, and that is how an exchange recorded
    // through the session comes to be a row here.
    m_session.setRecorder(m_recorder);
    m_history = new HistoryModel(m_recorder, this);
    auto* filter = new HistoryFilter(this);
    // This connects the filter to the model before the page's own connections below, so the filter
    // has taken in a new row by the time the status text counts rows.
    filter->setSourceModel(m_history);
    // Sorting goes by a role of its own instead of the display text, so the order need not follow
    // the alphabetical order of what is shown.
    filter->setSortRole(HistoryModel::SortRole);
    // New rows are filtered and sorted in as they arrive. A row number in the view can therefore
    // shift at any moment; the code below maps to the source when it needs a row and keeps no view
    // row for later.
    filter->setDynamicSortFilter(true);
    // Kept as the plain proxy type: the methods below need it just for mapping and counting, while
    // the setters of the filter are reached through the local pointer captured in the connections.
    m_historyView = filter;

    setObjectName(QStringLiteral("historyPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);

    auto* tools = new QHBoxLayout;
    ui.historyFilter = makeEdit(QStringLiteral("historyFilter"));
    ui.historyFilter->setPlaceholderText(QStringLiteral("过滤（任一列包含）"));
    ui.historyKind = new QComboBox;
    ui.historyKind->setObjectName(QStringLiteral("historyKind"));
    // The entry without restriction has to stay at index 0: the status text takes an index above 0
    // as "filter on", and historyJumpClick goes back to 0 to clear the filter.
    ui.historyKind->addItem(QStringLiteral("全部类型"), QString());
    for (const QString& kind : historyTool::kindNames())
        ui.historyKind->addItem(historyTool::kindCaption(kind), kind);
    ui.historyWay = new QComboBox;
    ui.historyWay->setObjectName(QStringLiteral("historyWay"));
    ui.historyWay->addItem(QStringLiteral("全部方向"), QString());
    // The second argument is the key compared with WayRole in the filter, so it has to match the
    // model's string exactly; the caption may change freely.
    ui.historyWay->addItem(QStringLiteral("发送"), QStringLiteral("sent"));
    ui.historyWay->addItem(QStringLiteral("接收"), QStringLiteral("received"));
    ui.historyStatus = makeLabel(statusText(*m_history, *filter, false), QStringLiteral("historyStatus"));
    ui.historyExportCsv = makeButton(QStringLiteral("historyExportCsv"), QStringLiteral("导出CSV..."));
    ui.historyExportJson = makeButton(QStringLiteral("historyExportJson"), QStringLiteral("导出JSON..."));
    ui.historyExportPhotos = makeButton(QStringLiteral("historyExportPhotos"), QStringLiteral("导出照片..."));
    ui.historyExportHar = makeButton(QStringLiteral("historyExportHar"), QStringLiteral("导出HAR..."));
    ui.historyExportScenario =
        makeButton(QStringLiteral("historyExportScenario"), QStringLiteral("导出为场景..."));
    ui.scenarioExpect = makeCheck(QStringLiteral("scenarioExpect"), QStringLiteral("检查回复"), true);
    ui.replyRules = makeButton(QStringLiteral("replyRules"), QStringLiteral("应答规则..."));
    tools->addWidget(ui.historyFilter, 1);
    tools->addWidget(ui.historyKind);
    tools->addWidget(ui.historyWay);
    tools->addWidget(ui.historyStatus);
    tools->addWidget(ui.historyExportCsv);
    tools->addWidget(ui.historyExportJson);
    tools->addWidget(ui.historyExportPhotos);
    tools->addWidget(ui.historyExportHar);
    tools->addWidget(ui.historyExportScenario);
    tools->addWidget(ui.scenarioExpect);
    tools->addWidget(ui.replyRules);
    column->addLayout(tools);

    ui.historyTable = new QTableView;
    ui.historyTable->setObjectName(QStringLiteral("historyTable"));
    // Setting a model gives the table a new selection model, so this has to come before the
    // connection to selectionModel() below.
    ui.historyTable->setModel(filter);
    ui.historyTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows at once for the redelivery and the scenario; the detail shows the current one.
    ui.historyTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Turning sorting on sorts at once by whatever column the header marks; the next line then
    // settles it to time, oldest first.
    ui.historyTable->setSortingEnabled(true);
    ui.historyTable->sortByColumn(HistoryModel::Time, Qt::AscendingOrder);
    ui.historyTable->verticalHeader()->setVisible(false);
    ui.historyTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    ui.historyTable->horizontalHeader()->setStretchLastSection(true);
    ui.historyTable->setWordWrap(false);
    // What tells the rows apart comes first (the exports keep the model's order), each as wide
    // as what it shows: the time whole (the header's default width cut its milliseconds), the
    // short columns no wider than their values.
    QHeaderView* header = ui.historyTable->horizontalHeader();
    const QFontMetrics metrics = ui.historyTable->fontMetrics();
    // Room around the text in a cell or title: three header margins of the current style and 8
    // pixels more.
    const int margins = 3 * ui.historyTable->style()->pixelMetric(QStyle::PM_HeaderMargin) + 8;
    // The widest of the texts in pixels in the table's font; an empty list gives 0.
    const auto widest = [&metrics](const QStringList& texts) {
        int width = 0;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(text));
        return width;
    };
    // placeDetail() counts the first kFirstColumns places as the ones to keep whole, so this list
    // and that constant go together. A constant raised without a new entry would leave a zero at
    // the end, which would be taken as column 0.
    const int firstColumns[kFirstColumns] = {HistoryModel::Time,   HistoryModel::Way,
                                             HistoryModel::Kind,   HistoryModel::Method,
                                             HistoryModel::Target, HistoryModel::Status};
    // moveSection works on visual positions, and each move shifts the sections between, so the
    // present position is looked up again every round. Places already filled stay put, because the
    // next column comes from further right.
    for (int place = 0; place < int(std::size(firstColumns)); ++place)
        header->moveSection(header->visualIndex(firstColumns[place]), place);
    // The column's title is measured along with the captions, so that neither the header nor a
    // value is cut.
    QStringList kinds{HistoryModel::columnTitle(HistoryModel::Kind)};
    for (const QString& kind : historyTool::kindNames())
        kinds << historyTool::kindCaption(kind);
    // The widths come from sample texts, not from the rows, so they are the same whatever the
    // history holds.
    header->resizeSection(HistoryModel::Time,
                          metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00.000")) + margins);
    header->resizeSection(HistoryModel::Way, widest({HistoryModel::columnTitle(HistoryModel::Way),
                                                     QStringLiteral("发送"), QStringLiteral("接收")}) +
                                                 margins);
    header->resizeSection(HistoryModel::Kind, widest(kinds) + margins);
    header->resizeSection(HistoryModel::Method,
                          widest({HistoryModel::columnTitle(HistoryModel::Method), QStringLiteral("POST")}) +
                              margins);
    // The sample sets the width for a typical target; a longer one is cut until the user widens
    // the column.
    header->resizeSection(HistoryModel::Target,
                          metrics.horizontalAdvance(QStringLiteral("/face/takeImg?pass=•••")) + margins);
    header->resizeSection(HistoryModel::Status,
                          metrics.horizontalAdvance(QStringLiteral("200 应答规则 #1")) + margins);

    ui.historyDetail = new QWidget;
    ui.historyDetail->setObjectName(QStringLiteral("historyDetail"));
    auto* detail = new QVBoxLayout(ui.historyDetail);
    detail->setContentsMargins(0, 0, 0, 0);
    auto* switches = new QHBoxLayout;
    ui.historyRaw = makeCheck(QStringLiteral("historyRaw"), QStringLiteral("原文"), false);
    // Off at the start, so passwords are asked for in showExchange() only after the user ticks it.
    ui.historyShowPass = makeCheck(QStringLiteral("historyShowPass"), QStringLiteral("显示密码"), false);
    ui.historyJump = makeButton(QStringLiteral("historyJump"), QStringLiteral("跳到关联"));
    ui.historyResend = makeButton(QStringLiteral("historyResend"), QStringLiteral("重发..."));
    ui.historyCompare = makeButton(QStringLiteral("historyCompare"), QStringLiteral("比较..."));
    ui.historyCopyCurl = makeButton(QStringLiteral("historyCopyCurl"), QStringLiteral("复制为 cURL"));
    ui.historyRedeliver = makeButton(QStringLiteral("historyRedeliver"), QStringLiteral("重新投递..."));
    ui.historySavePhoto = makeButton(QStringLiteral("historySavePhoto"), QStringLiteral("保存照片..."));
    switches->addWidget(ui.historyRaw);
    switches->addWidget(ui.historyShowPass);
    switches->addStretch(1);
    switches->addWidget(ui.historyCopyCurl);
    switches->addWidget(ui.historyResend);
    switches->addWidget(ui.historyRedeliver);
    switches->addWidget(ui.historyCompare);
    switches->addWidget(ui.historyJump);
    switches->addWidget(ui.historySavePhoto);
    detail->addLayout(switches);
    auto* parts = new QTabWidget;
    parts->setObjectName(QStringLiteral("historyParts"));
    ui.historyRequest = makeViewer(QStringLiteral("historyRequest"));
    ui.historyReply = makeViewer(QStringLiteral("historyReply"));
    ui.historyPhoto = new QLabel;
    ui.historyPhoto->setObjectName(QStringLiteral("historyPhoto"));
    auto* photoArea = new QScrollArea;
    photoArea->setWidget(ui.historyPhoto);
    // The label keeps its own size inside the scroll area, so a large photo gets scroll bars
    // instead of being squeezed. In return showExchange() has to adjust the label's size after
    // setting a picture.
    photoArea->setWidgetResizable(false);
    // Low minimums, so that on a short page the table below keeps room for rows; the
    // splitter gives the detail more on request.
    const int viewerLines =
        2 * ui.historyRequest->fontMetrics().lineSpacing() + 2 * ui.historyRequest->frameWidth() + 4;
    // Two lines of text, the frame above and below and 4 pixels: with 16-pixel lines and a 1-pixel
    // frame, 2 * 16 + 2 * 1 + 4 = 38. The photo area gets the same height, so no tab asks for more
    // than the others.
    for (QWidget* view : {static_cast<QWidget*>(ui.historyRequest), static_cast<QWidget*>(ui.historyReply),
                          static_cast<QWidget*>(photoArea)})
        view->setMinimumHeight(viewerLines);
    parts->addTab(ui.historyRequest, QStringLiteral("请求"));
    parts->addTab(ui.historyReply, QStringLiteral("回复"));
    parts->addTab(photoArea, QStringLiteral("照片"));
    detail->addWidget(parts, 1);

    // The detail beside the table on a wide page, below it on a narrow one (placeDetail).
    m_split = new QSplitter(Qt::Vertical);
    m_split->setObjectName(QStringLiteral("historySplit"));
    // Neither part can be dragged down to nothing, so the table and the detail both stay
    // reachable.
    m_split->setChildrenCollapsible(false);
    m_split->addWidget(ui.historyTable);
    m_split->addWidget(ui.historyDetail);
    // The 3 to 2 shares are the same as the 3/5 that placeDetail() gives the table when it turns
    // the splitter.
    m_split->setStretchFactor(0, 3);
    m_split->setStretchFactor(1, 2);
    column->addWidget(m_split, 1);

    QObject::connect(ui.historyFilter, &QLineEdit::textChanged, filter, &HistoryFilter::setText);
    // The signal carries an index, the filter wants the key, so the key is read from the box's
    // current data.
    QObject::connect(ui.historyKind, &QComboBox::currentIndexChanged, this,
                     [this, filter] { filter->setKind(ui.historyKind->currentData().toString()); });
    QObject::connect(ui.historyWay, &QComboBox::currentIndexChanged, this,
                     [this, filter] { filter->setWay(ui.historyWay->currentData().toString()); });
    // Works out from the controls themselves whether a filter is on, so the text is right even
    // when the filter happens to let every row through.
    const auto refreshStatus = [this, filter] {
        const bool filtered = !ui.historyFilter->text().isEmpty() || ui.historyKind->currentIndex() > 0 ||
                              ui.historyWay->currentIndex() > 0;
        ui.historyStatus->setText(statusText(*m_history, *filter, filtered));
    };
    // Both models are watched, because either can change alone: a new row hidden by the filter
    // raises the total without a signal from the filter, and a changed filter alters the shown
    // count without a signal from the history.
    QObject::connect(m_history, &HistoryModel::rowsInserted, this, refreshStatus);
    QObject::connect(m_history, &HistoryModel::rowsRemoved, this, refreshStatus);
    QObject::connect(m_history, &HistoryModel::droppedChanged, this, refreshStatus);
    QObject::connect(filter, &QAbstractItemModel::rowsInserted, this, refreshStatus);
    QObject::connect(filter, &QAbstractItemModel::rowsRemoved, this, refreshStatus);
    QObject::connect(filter, &QAbstractItemModel::layoutChanged, this, refreshStatus);
    QObject::connect(filter, &QAbstractItemModel::modelReset, this, refreshStatus);
    // After the filter has taken the change (connected later, called later).
    QObject::connect(ui.historyFilter, &QLineEdit::textChanged, this, refreshStatus);
    // Needed even when no row comes or goes: choosing a kind that all 5 rows have must still turn
    // "共 5 条" into "显示 5 / 共 5 条".
    QObject::connect(ui.historyKind, &QComboBox::currentIndexChanged, this, refreshStatus);
    QObject::connect(ui.historyWay, &QComboBox::currentIndexChanged, this, refreshStatus);
    // The signal follows the current row, not the selection, and stays silent when the current
    // cell moves within a row.
    QObject::connect(ui.historyTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                     &HistoryPage::showExchange);
    // Both switches change how the exchange is written, not which one is shown, so the same method
    // simply renders it again.
    QObject::connect(ui.historyRaw, &QCheckBox::toggled, this, &HistoryPage::showExchange);
    QObject::connect(ui.historyShowPass, &QCheckBox::toggled, this, &HistoryPage::showExchange);
    // A click on "related" jumps to the other exchange.
    QObject::connect(ui.historyTable, &QTableView::clicked, this, [this](const QModelIndex& index) {
        // The press has already made the row current, so showExchange() has set the jump button
        // for this row; click() does nothing if the button is disabled. The column number needs no
        // mapping, as the filter leaves the columns alone.
        if (index.column() == HistoryModel::Related && !index.data().toString().isEmpty())
            ui.historyJump->click();
    });
    onClick(ui.historyExportCsv, [this] { historyExportCsvClick(); });
    onClick(ui.historyExportJson, [this] { historyExportJsonClick(); });
    onClick(ui.historyExportPhotos, [this] { historyExportPhotosClick(); });
    onClick(ui.historyExportHar, [this] { historyExportHarClick(); });
    onClick(ui.historyExportScenario, [this] { historyExportScenarioClick(); });
    onClick(ui.historyRedeliver, [this] { historyRedeliverClick(); });
    onClick(ui.historyCopyCurl, [this] { historyCopyCurlClick(); });
    onClick(ui.historySavePhoto, [this] { historySavePhotoClick(); });
    onClick(ui.historyJump, [this] { historyJumpClick(); });
    QObject::connect(ui.historyResend, &QPushButton::clicked, this, [this] { historyResendClick(); });
    QObject::connect(ui.historyCompare, &QPushButton::clicked, this, [this] { historyCompareClick(); });
    QObject::connect(ui.replyRules, &QPushButton::clicked, this, [this] { replyRulesClick(); });
    // With no current row yet, this empties the views and disables the buttons that need an
    // exchange.
    showExchange();
}

// Defined here, where historyTool/redeliver.h is included, so that destroying m_redelivery sees
// the complete type.
HistoryPage::~HistoryPage() = default;

// The place of the detail depends on the page's width, so it is decided anew on each resize.
void HistoryPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeDetail();
}

void HistoryPage::placeDetail()
{
    // Beside the table only where the table keeps room for its first columns whole and the
    // detail its own; on a narrower page (the window's default size) the detail goes below and
    // the table has the page's width.
    const QHeaderView* header = ui.historyTable->horizontalHeader();
    // Starts with what the table needs besides its columns: the frame on both sides and a vertical
    // scroll bar, counted whether or not one is showing.
    int firstColumns =
        2 * ui.historyTable->frameWidth() +
        ui.historyTable->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ui.historyTable);
    // The places are visual and sectionSize wants a logical index, hence the conversion. The sizes
    // are read live, so a column the user has widened makes the table ask for more room.
    for (int place = 0; place < kFirstColumns; ++place)
        firstColumns += header->sectionSize(header->logicalIndex(place));
    const int detail = ui.historyDetail->minimumSizeHint().width();
    const int room = m_split->width() - m_split->handleWidth();
    const Qt::Orientation wanted = room >= firstColumns + detail ? Qt::Horizontal : Qt::Vertical;
    // With the orientation unchanged the sizes are left alone, so a resize does not undo where the
    // user dragged the handle.
    if (m_split->orientation() == wanted)
        return;
    m_split->setOrientation(wanted);
    if (wanted == Qt::Horizontal) {
        // Three fifths for the table, but never less than its first columns nor so much that the
        // detail falls below its minimum. With 700 for the columns, 300 for the detail and a room
        // of 1100, 3/5 is 660, raised to 700, and the detail gets 400. The test for "wanted"
        // guarantees that the lower bound does not exceed the upper.
        const int table = std::clamp(room * 3 / 5, firstColumns, room - detail);
        m_split->setSizes({table, room - table});
    } else {
        const int height = m_split->height() - m_split->handleWidth();
        // The second part is the remainder and not 2/5, so rounding loses no pixel: 501 gives 300
        // and 201.
        m_split->setSizes({height * 3 / 5, height - height * 3 / 5});
    }
}

namespace {

// The exchange of the current row, or null when there is none. The current index belongs to the
// filtered and sorted view, so it is mapped to the model's row before the lookup.
historyTool::ExchangePtr selected(const QTableView* table, const QSortFilterProxyModel& view,
                                  const HistoryModel& model)
{
    const QModelIndex current = table->selectionModel()->currentIndex();
    if (!current.isValid())
        return nullptr;
    return model.at(view.mapToSource(current).row());
}

// The exchanges in the order and number the table shows at this moment, with filter and sorting
// applied. The single-file exports and the photo export take their rows from here, so rows the
// filter hides stay out of them.
std::vector<historyTool::ExchangePtr> shownRows(const QSortFilterProxyModel& view, const HistoryModel& model)
{
    std::vector<historyTool::ExchangePtr> rows;
    rows.reserve(std::size_t(view.rowCount()));
    for (int row = 0; row < view.rowCount(); ++row)
        rows.push_back(model.at(view.mapToSource(view.index(row, 0)).row()));
    return rows;
}

} // namespace

// The selected exchanges from top to bottom as displayed. The scenario export and the comparison
// rely on that order; the redelivery sorts again by time.
std::vector<historyTool::ExchangePtr> HistoryPage::selectedExchanges() const
{
    QModelIndexList picked = ui.historyTable->selectionModel()->selectedRows();
    // The selection model lists rows in no promised order, for instance by the sequence of clicks,
    // so they are put in view order first.
    std::sort(picked.begin(), picked.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<historyTool::ExchangePtr> rows;
    rows.reserve(std::size_t(picked.size()));
    // A row for which the model has no exchange is skipped, so callers can dereference what they
    // get without a check.
    for (const QModelIndex& index : picked)
        if (historyTool::ExchangePtr x = m_history->at(m_historyView->mapToSource(index).row()))
            rows.push_back(std::move(x));
    return rows;
}

// Renders the current exchange from scratch, taking exchange and switches from the widgets rather
// than from arguments. That is why signals with different parameters can all be connected to it,
// and why it can be called directly.
void HistoryPage::showExchange()
{
    const historyTool::ExchangePtr x = selected(ui.historyTable, *m_historyView, *m_history);
    ui.historyJump->setEnabled(x && x->related);
    ui.historyShowPass->setEnabled(x && x->hasSecrets());
    // Everything of the previous exchange has to go, or its text and photo would stay on view with
    // no row to belong to.
    if (!x) {
        ui.historyRequest->clear();
        ui.historyReply->clear();
        ui.historyPhoto->clear();
        ui.historySavePhoto->setEnabled(false);
        return;
    }
    const auto form = ui.historyRaw->isChecked() ? historyTool::Form::Raw : historyTool::Form::Readable;
    QString request =
        historyTool::messageText(historyTool::requestOf(*x, ui.historyShowPass->isChecked()), form);
    if (x->unsent)
        request.prepend(QStringLiteral("（未发出：连接失败，以下是要发送的请求）\n"));
    ui.historyRequest->setPlainText(request);
    QString reply = historyTool::messageText(historyTool::replyOf(*x, ui.historyShowPass->isChecked()), form);
    // The failure and then the rule are added below the reply, each on a line of its own. With no
    // reply there is no leading line break: a failure alone is the whole text, and a reply with
    // rule "#1" ends in the line "应答规则 #1".
    if (!x->failure.isEmpty())
        reply = (reply.isEmpty() ? QString() : reply + u'\n') + x->failure;
    if (!x->rule.isEmpty())
        reply = (reply.isEmpty() ? QString() : reply + u'\n') + QStringLiteral("应答规则 ") + x->rule;
    ui.historyReply->setPlainText(reply);
    const QByteArray photo = historyTool::photoOf(*x);
    QImage image;
    // If there is no photo, or its data does not decode as JPEG, the image stays null and the
    // label below ends up empty.
    if (!photo.isEmpty())
        image.loadFromData(photo, "JPEG");
    ui.historyPhoto->setPixmap(QPixmap::fromImage(image));
    ui.historyPhoto->adjustSize();
    // Depends on the bytes, not on the picture, so data that could not be displayed can still be
    // saved.
    ui.historySavePhoto->setEnabled(!photo.isEmpty());
}

// Makes the related exchange the current row. It goes from the exchange to its row in the model
// and from there to its row in the view, and either step can fail.
void HistoryPage::historyJumpClick()
{
    const historyTool::ExchangePtr x = selected(ui.historyTable, *m_historyView, *m_history);
    if (!x || !x->related)
        return;
    // A negative row means the model no longer holds the related exchange, as can happen once old
    // rows have been dropped.
    const int row = m_history->rowOf(x->related);
    if (row < 0) {
        dialogs().info(QStringLiteral("关联的记录已不在通讯记录中"));
        return;
    }
    // The mapping gives an invalid index when the filter hides the row, although the model has it.
    QModelIndex target = m_historyView->mapFromSource(m_history->index(row, 0));
    if (!target.isValid()) {
        // Hidden by the filters: they are cleared so that it shows.
        ui.historyFilter->clear();
        ui.historyKind->setCurrentIndex(0);
        ui.historyWay->setCurrentIndex(0);
        // Clearing the controls has run the filter's setters at once through their signals, so the
        // row is accepted now. The first mapping stays invalid and has to be made again; the
        // model's row number still holds, since filtering does not touch the model.
        target = m_historyView->mapFromSource(m_history->index(row, 0));
    }
    // Changing the current row also brings the exchange into the detail, through
    // currentRowChanged.
    ui.historyTable->setCurrentIndex(target);
    ui.historyTable->scrollTo(target);
}

namespace {

// Writes a file through `write`, whole or not at all: a new private file put in the place of
// the old, a link there replaced and never written through.
template <class Write> void saveAs(const QString& path, Write write)
{
    httpTool::AtomicFile file(path);
    // The steps stop at the first failure, so commit() is reached only after the writer has
    // reported success. Any failure becomes an exception with the path in it; callers have no
    // result to check.
    if (!file.open(QIODevice::WriteOnly) || !write(file) || !file.commit())
        throw std::runtime_error(QStringLiteral("无法写入 %1").arg(path).toStdString());
}

} // namespace

void HistoryPage::historyExportCsvClick()
{
    exportShown(QStringLiteral("导出CSV"), QStringLiteral("history.csv"), QStringLiteral("CSV (*.csv)"),
                historyTool::writeCsv);
}

void HistoryPage::historyExportJsonClick()
{
    exportShown(QStringLiteral("导出JSON Lines"), QStringLiteral("history.jsonl"),
                QStringLiteral("JSON Lines (*.jsonl)"), historyTool::writeJsonLines);
}

void HistoryPage::historyExportHarClick()
{
    exportShown(QStringLiteral("导出HAR"), QStringLiteral("history.har"), QStringLiteral("HAR (*.har)"),
                historyTool::writeHar);
}

// The common path of the CSV, JSON Lines and HAR exports, which differ just in the texts of the
// dialog and in the writer. The writer gets the open file and the rows and returns false on
// failure, which saveAs() turns into an exception.
void HistoryPage::exportShown(const QString& title, const QString& name, const QString& filter,
                              const ShownWriter& write)
{
    // The model is flushed before its rows are read, as in the other exports and in the
    // redelivery.
    m_history->flush();
    const QString path = dialogs().saveFile(title, name, filter);
    if (path.isEmpty())
        return;
    // Read after the dialog has closed, so the file holds what the table shows then, not what it
    // showed at the click.
    const auto rows = shownRows(*m_historyView, *m_history);
    saveAs(path, [&rows, &write](QIODevice& out) { return write(out, rows); });
}

// Unlike the other exports this one takes the selected rows, not all those shown, and keeps just
// the commands among them, in the order displayed.
void HistoryPage::historyExportScenarioClick()
{
    m_history->flush();
    std::vector<historyTool::ExchangePtr> rows;
    // The returned vector is a temporary that lives until the loop ends, so its elements can be
    // moved out.
    for (historyTool::ExchangePtr& x : selectedExchanges())
        if (historyTool::isCommandRow(*x))
            rows.push_back(std::move(x));
    if (rows.empty()) {
        dialogs().info(QStringLiteral("请选择要导出的命令"));
        return;
    }
    const QString path = dialogs().saveFile(QStringLiteral("导出为场景"), QStringLiteral("scenario.yaml"),
                                            QStringLiteral("YAML (*.yaml *.yml)"));
    if (path.isEmpty())
        return;
    const QByteArray yaml = historyTool::scenarioYaml(rows, ui.scenarioExpect->isChecked());
    // The whole text is in memory already, so a short write shows as a count below its size and
    // makes saveAs() throw.
    saveAs(path, [&yaml](QIODevice& out) { return out.write(yaml) == yaml.size(); });
}

// Works on the current row, not on the selection, so with several rows selected it copies a single
// command.
void HistoryPage::historyCopyCurlClick()
{
    const historyTool::ExchangePtr x = selected(ui.historyTable, *m_historyView, *m_history);
    if (!x) {
        dialogs().info(QStringLiteral("请先选择一行"));
        return;
    }
    // The password is never on the clipboard: the line reads it from $DEVICE_PASS.
    QGuiApplication::clipboard()->setText(historyTool::curlCommand(*x));
}

void HistoryPage::historyExportPhotosClick()
{
    m_history->flush();
    // The name given is the folder the photos go to.
    const QString folder = dialogs().saveFile(QStringLiteral("导出照片"), QStringLiteral("photos"),
                                              QStringLiteral("文件夹 (*)"));
    if (folder.isEmpty())
        return;
    // mkpath creates missing parents too and succeeds when the folder exists already, so exporting
    // twice into the same folder is no error here.
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("无法建立文件夹 %1").arg(folder).toStdString());
    // The message gives the number the writer returns, which can be below the number of rows
    // shown, as not every exchange has a photo.
    const int written = historyTool::writePhotos(folder, shownRows(*m_historyView, *m_history));
    dialogs().info(QStringLiteral("已导出 %1 张照片到 %2").arg(written).arg(folder));
}

void HistoryPage::historySavePhotoClick()
{
    const historyTool::ExchangePtr x = selected(ui.historyTable, *m_historyView, *m_history);
    // No current row and a row without a photo both give empty bytes, so one test covers the two;
    // past it x is known not to be null.
    const QByteArray photo = x ? historyTool::photoOf(*x) : QByteArray();
    if (photo.isEmpty())
        return;
    // The suggested name is the local time, the kind and, if there is one, the person's id, joined
    // by underscores. Kind and id go through safeFileName because they come from the exchange and
    // may hold characters a file name cannot.
    QString name = QDateTime::fromMSecsSinceEpoch(x->time).toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                   u'_' + historyTool::safeFileName(x->kind);
    if (!x->personId.isEmpty())
        name += u'_' + historyTool::safeFileName(x->personId);
    const QString path = dialogs().saveFile(QStringLiteral("保存照片"), name + QStringLiteral(".jpg"),
                                            QStringLiteral("JPEG (*.jpg)"));
    if (path.isEmpty())
        return;
    // The bytes go out as they were recorded, without decoding and compressing the picture again.
    saveAs(path, [&photo](QIODevice& out) { return out.write(photo) == photo.size(); });
}

// Only prepares the window for the current command. The sending happens in resend(), when the
// window asks for it through sendRequested.
void HistoryPage::historyResendClick()
{
    const historyTool::ExchangePtr x = selected(ui.historyTable, *m_historyView, *m_history);
    if (!x || !historyTool::isCommandRow(*x)) {
        dialogs().info(QStringLiteral("请选择一条发往设备的命令"));
        return;
    }
    // Created on first use and kept, so the connections are made once; connecting at every click
    // would send the request several times over.
    if (!m_resend) {
        m_resend = new ResendDialog(this);
        // With a parent it would otherwise be placed by the dialog's own flags; as a plain window
        // it is still owned and deleted by the page.
        m_resend->setWindowFlag(Qt::Window);
        QObject::connect(m_resend, &ResendDialog::sendRequested, this, [this] {
            m_session.runHandler(QStringLiteral("historyResend"), [this] { resend(); });
        });
        QObject::connect(m_resend, &ResendDialog::cancelRequested, this, [this] {
            // The pointer is set just for the duration of a request in resend(), so a cancel at
            // another time does nothing.
            if (m_resendInterrupt)
                m_resendInterrupt->raise();
        });
    }
    m_resend->load(x);
    m_resend->show();
    m_resend->raise();
}

void HistoryPage::historyRedeliverClick()
{
    m_history->flush();
    // A non-null m_redelivery marks a run in progress. A run can be started only from the window's
    // signal, so the window exists whenever this is true.
    if (m_redelivery) {
        // One run at a time: its window shows how far it is.
        m_redeliver->show();
        m_redeliver->raise();
        return;
    }
    std::vector<historyTool::ExchangePtr> rows;
    // Only exchanges the terminal sent here can be delivered again; selected commands are passed
    // over without a word unless nothing else is left.
    for (historyTool::ExchangePtr& x : selectedExchanges())
        if (x->direction == historyTool::Direction::Received)
            rows.push_back(std::move(x));
    if (rows.empty()) {
        dialogs().info(QStringLiteral("请选择要重新投递的推送"));
        return;
    }
    // In the order the terminal sent them, however the table is sorted.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        // Equal times fall back to the id, which keeps the order fixed: (time 1000, id 7), (1000,
        // 5), (900, 9) become ids 9, 5, 7.
        return a->time != b->time ? a->time < b->time : a->id < b->id;
    });
    if (!m_redeliver) {
        m_redeliver = new RedeliverDialog(this);
        m_redeliver->setWindowFlag(Qt::Window);
        QObject::connect(m_redeliver, &RedeliverDialog::startRequested, this, [this] {
            m_session.runHandler(QStringLiteral("historyRedeliver"), [this] { startRedelivery(); });
        });
        // Cancelling just asks the run to stop. The run object stays until redeliveryFinished()
        // has collected it, so no new run can start in between.
        QObject::connect(m_redeliver, &RedeliverDialog::cancelRequested, this, [this] {
            if (m_redelivery)
                m_redelivery->cancel();
        });
    }
    m_redeliver->load(std::move(rows));
    m_redeliver->show();
    m_redeliver->raise();
}

// Checks the address, gathers the rows from the window and starts the run. Results come back
// through two callbacks: one for each row delivered, one for the end.
void HistoryPage::startRedelivery()
{
    if (m_redelivery)
        return;
    QString error;
    // A target that does not parse ends here with the parser's own message, before any state has
    // changed.
    const auto target = historyTool::parseRedeliveryTarget(m_redeliver->ui.redeliverUrl->text(), &error);
    if (!target) {
        dialogs().info(error);
        return;
    }
    std::vector<historyTool::RedeliveryRow> rows;
    for (const historyTool::ExchangePtr& x : m_redeliver->rows())
        rows.push_back({x, std::nullopt});
    // An edited body applies just to a run of a single row; with several rows each keeps the
    // nullopt given above.
    if (rows.size() == 1)
        rows.front().editedBody = m_redeliver->editedBody();
    m_redeliveryTotal = int(rows.size());
    // A new counter for each run, shared with the callbacks so that it outlives whichever side
    // lets go first. It is atomic because the run's callback adds to it while the window reads it.
    m_redelivered = std::make_shared<std::atomic<int>>(0);
    const auto done = m_redelivered;
    // The rows enter the history as any exchange does, through the recorder; the counts and the
    // end reach the window through its event queue.
    const std::shared_ptr<historyTool::Recorder> recorder = m_recorder;
    m_redelivery = std::make_unique<historyTool::Redelivery>(
        *target, std::move(rows), m_redeliver->ui.redeliverSpacing->isChecked(),
        [this, recorder, done](historyTool::ExchangePtr row) {
            // Recorded first and counted after, so the count shown never runs ahead of the rows
            // handed to the recorder.
            recorder->put(std::move(row));
            done->fetch_add(1);
            QMetaObject::invokeMethod(
                this,
                [this, done] {
                    // An update can still be waiting in the queue when a later run begins;
                    // comparing the counters discards it. The count is read on arrival, so several
                    // waiting updates show the latest number.
                    if (m_redeliver && m_redelivered == done)
                        m_redeliver->setStatus(
                            QStringLiteral("已投递 %1 / %2").arg(done->load()).arg(m_redeliveryTotal));
                },
                Qt::QueuedConnection);
        },
        [this] {
            // Queued and not called directly, because redeliveryFinished() joins and destroys the
            // very object that is making this call.
            QMetaObject::invokeMethod(
                this, [this] { redeliveryFinished(); }, Qt::QueuedConnection);
        });
    // The window is put into its running state before start(), so the "0 / n" text cannot
    // overwrite a count that has already come in.
    m_redeliver->setRunning(true);
    m_redeliver->setStatus(QStringLiteral("已投递 0 / %1").arg(m_redeliveryTotal));
    m_redelivery->start();
}

// The end of a run, on the window's side. The order is fixed: join, so that nothing is still
// counting; read the cancelled flag while the object exists; then drop it, which permits the next
// run.
void HistoryPage::redeliveryFinished()
{
    if (!m_redelivery)
        return;
    m_redelivery->join();
    const bool cancelled = m_redelivery->cancelled();
    m_redelivery.reset();
    // Final by now, since the run was joined above. After a cancel it can be below the total, for
    // example "已取消：已投递 3 / 10".
    const int done = m_redelivered->load();
    m_redeliver->setRunning(false);
    m_redeliver->setStatus(cancelled
                               ? QStringLiteral("已取消：已投递 %1 / %2").arg(done).arg(m_redeliveryTotal)
                               : QStringLiteral("完成：已投递 %1 / %2").arg(done).arg(m_redeliveryTotal));
    m_history->flush();
}

void HistoryPage::historyCompareClick()
{
    const std::vector<historyTool::ExchangePtr> rows = selectedExchanges();
    // Exactly two rows are needed. They come in view order, so the upper row becomes the first
    // side of the comparison whichever was clicked first.
    if (rows.size() != 2) {
        dialogs().info(QStringLiteral("请选择两行进行比较"));
        return;
    }
    if (!m_compare) {
        m_compare = new CompareRowsDialog(this);
        m_compare->setWindowFlag(Qt::Window);
    }
    m_compare->load(rows[0], rows[1]);
    m_compare->show();
    m_compare->raise();
}

void HistoryPage::replyRulesClick()
{
    // The window is built on the first click after the rules have been set; while m_replyRules is
    // null the click has no effect.
    if (!m_replyRulesDialog && m_replyRules) {
        m_replyRulesDialog = new ReplyRulesDialog(*m_replyRules, dialogs(), this);
        m_replyRulesDialog->setWindowFlag(Qt::Window);
    }
    if (!m_replyRulesDialog)
        return;
    m_replyRulesDialog->show();
    m_replyRulesDialog->raise();
    m_replyRulesDialog->activateWindow();
}

// Runs when the resend window asks to send. It settles the password, makes the exchange through
// the session and shows the outcome in the same window.
void HistoryPage::resend()
{
    const historyTool::Exchange& x = *m_resend->original();
    const QString address = exchangeAddress(x);
    // The password goes to the terminal it belongs to only: the one typed here, else the one
    // held for this address, else asked for.
    QString password = m_resend->ui.resendPass->text();
    // An empty field means "use another source". A null string after that ends the resend before
    // anything is sent, while an empty one that is not null goes on as the password.
    if (password.isEmpty()) {
        if (const auto held = m_session.passwordFor(address))
            password = *held;
        else
            password =
                dialogs().askPassword(QStringLiteral("设备密码"), address + QStringLiteral(" 的密码："));
        if (password.isNull())
            return;
    }
    // The dialog keeps its "取消" at hand while the request is under way; the outcome shows in it.
    httpTool::Interrupt interrupt;
    // The interrupt lives on this stack frame, so the member points to it just around the exchange
    // and is cleared right after; the cancel handler would otherwise raise an object that is gone.
    m_resendInterrupt = &interrupt;
    m_resend->setSending(true);
    // The new exchange carries the id of the original as text under resentFrom, so id 12 becomes
    // "12".
    const Session::Exchanged done =
        m_session.exchange(m_resend->request(password),
                           {{QStringLiteral("resentFrom"), QString::number(x.id)}}, m_resend, &interrupt);
    m_resendInterrupt = nullptr;
    m_resend->setSending(false);
    // A failure is shown together with whether the user interrupted it, so a cancel can be told
    // from a broken connection. The text is logged in either case.
    if (done.failure)
        m_resend->showFailure(*done.failure, done.interrupted);
    else
        m_resend->showResult(done.status, done.text);
    logReply(done.text);
}

} // namespace faceTool
