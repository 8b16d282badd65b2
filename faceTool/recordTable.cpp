// The record query's results as a table (`recordTable`) beside the log lines, one row per
// record, and its CSV export.
#include <QBoxLayout>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include <stdexcept>

#include "dataTool/csv.h"
#include "dataTool/json.h"
#include "faceTool/TForm1.h"
#include "faceTool/dropDown.h"
#include "faceTool/widgets.h"
#include "httpTool/atomicFile.h"

namespace faceTool {

namespace {

// The members every record has, in this order and under these titles; any other member a
// record carries gets a column of its own after them.
const struct {
    const char* key;
    const char16_t* title;
} kRecordColumns[] = {
    {"personId", u"人员ID"}, {"time", u"时间"},  {"type", u"类型"},
    {"model", u"模式"},      {"state", u"状态"}, {"path", u"照片路径"},
};

} // namespace

void TForm1::buildRecordTable()
{
    m_records = new QStandardItemModel(this);
    ui.recordTable = new QTableView;
    ui.recordTable->setObjectName(QStringLiteral("recordTable"));
    ui.recordTable->setModel(m_records);
    ui.recordTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.recordTable->verticalHeader()->setVisible(false);
    // Rows as tall as a line of text, so that more records show at once.
    ui.recordTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    ui.recordTable->setMinimumHeight(50); // its header and a row; it grows with the page
    ui.recordExport = makeButton(QStringLiteral("recordExport"), QStringLiteral("导出CSV..."));
    placeRecordFields(false);
    // The page's room the other way: the group never asks for the wide arrangement's width.
    ui.recordGroup->setMinimumWidth(ui.recordGroup->minimumSizeHint().width());
    placeRecordFields(true);
    m_recordWideWidth = ui.recordGroup->layout()->minimumSize().width() + 8;
    placeRecordFields(false);
    ui.recordGroup->installEventFilter(this);
    // Width beyond the minimum goes mostly to the records, which use it; the photo keeps its own.
    if (auto* groups = qobject_cast<QBoxLayout*>(ui.personsPage->layout()->itemAt(0)->layout())) {
        groups->setStretch(0, 1);
        groups->setStretch(1, 0);
        groups->setStretch(2, 3);
    }
    showRecordTable(QStringLiteral("[]"));
    onClick(ui.recordExport, &TForm1::recordExportClick);
}

void TForm1::placeRecordFields(bool wide)
{
    auto* grid = static_cast<QGridLayout*>(ui.recordGroup->layout());
    QWidget* const fields[] = {ui.FindPersonID, ui.recModel, ui.startTime, ui.endTime};
    for (int i = 0; i < 4; ++i) {
        grid->removeWidget(m_recordCaptions[i]);
        grid->removeWidget(fields[i]);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{ui.recordFind, ui.recordExport, ui.recordTable})
        grid->removeWidget(w);
    for (int column = 0; column < 5; ++column)
        grid->setColumnStretch(column, 0);
    for (int row = 0; row < 6; ++row)
        grid->setRowStretch(row, 0);
    const auto caption = Qt::AlignRight | Qt::AlignVCenter;
    if (wide) {
        // 人员ID 记录类型 [查询记录] / 开始时间 结束时间 [导出CSV...] / the table.
        for (int i = 0; i < 4; ++i) {
            grid->addWidget(m_recordCaptions[i], i / 2, (i % 2) * 2, caption);
            grid->addWidget(fields[i], i / 2, (i % 2) * 2 + 1);
        }
        grid->addWidget(ui.recordFind, 0, 4);
        grid->addWidget(ui.recordExport, 1, 4);
        grid->addWidget(ui.recordTable, 2, 0, 1, 5);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        grid->setRowStretch(2, 1);
    } else {
        for (int i = 0; i < 4; ++i) {
            grid->addWidget(m_recordCaptions[i], i, 0, caption);
            grid->addWidget(fields[i], i, 1);
        }
        grid->addWidget(ui.recordExport, 4, 0, Qt::AlignLeft);
        grid->addWidget(ui.recordFind, 4, 1, Qt::AlignRight);
        grid->addWidget(ui.recordTable, 5, 0, 1, 2);
        grid->setColumnStretch(1, 1);
        grid->setRowStretch(5, 1);
    }
    m_recordWide = wide;
}

void TForm1::showRecordTable(const QString& recordsJson)
{
    namespace json = dataTool::json;
    m_records->clear();
    QStringList keys;
    QStringList titles;
    for (const auto& column : kRecordColumns) {
        keys << QString::fromLatin1(column.key);
        titles << QString::fromUtf16(column.title);
    }
    const auto records = json::parse(recordsJson);
    if (!records || !records->is_array()) {
        m_records->setHorizontalHeaderLabels(titles);
        return;
    }
    for (const json::Value& record : *records) {
        if (!record.is_object())
            continue;
        for (auto it = record.begin(); it != record.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (!keys.contains(key)) {
                keys << key;
                titles << key;
            }
        }
    }
    m_records->setHorizontalHeaderLabels(titles);
    for (const json::Value& record : *records) {
        QList<QStandardItem*> row;
        for (const QString& key : std::as_const(keys)) {
            const std::string name = key.toStdString();
            QString text;
            if (record.is_object() && record.contains(name)) {
                text = json::readText(record, name);
                // Milliseconds since 1970 as local date and time; anything else stands as it came.
                bool isNumber = false;
                const qint64 ms = text.toLongLong(&isNumber);
                if (key == QStringLiteral("time") && isNumber)
                    text = QDateTime::fromMSecsSinceEpoch(ms).toString(
                        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            }
            row << new QStandardItem(text);
        }
        m_records->appendRow(row);
    }
    ui.recordTable->resizeColumnsToContents();
}

void TForm1::recordExportClick()
{
    const QString path = dialogs().saveFile(QStringLiteral("导出记录"), QStringLiteral("records.csv"),
                                            QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // Whole or not at all, private, never through a link planted under the name.
    httpTool::AtomicFile file(path);
    bool ok = file.open(QIODevice::WriteOnly) && file.write("\xEF\xBB\xBF") == 3;
    const auto line = [this](int row) {
        QStringList cells;
        for (int column = 0; column < m_records->columnCount(); ++column) {
            cells << (row < 0 ? m_records->horizontalHeaderItem(column)->text()
                              : m_records->item(row, column)->text());
        }
        return (dataTool::csvLine(cells) + QStringLiteral("\r\n")).toUtf8();
    };
    for (int row = -1; ok && row < m_records->rowCount(); ++row)
        ok = file.write(line(row)) >= 0;
    if (!ok || !file.commit())
        throw std::runtime_error(QStringLiteral("无法写入 %1").arg(path).toStdString());
}

} // namespace faceTool
