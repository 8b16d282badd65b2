// "比较..." on the page "通讯记录" through the real window: the configuration read from a fake
// terminal on 127.0.0.52:8090 that keeps what it is set to, changed and set, read again; the two
// reads compared show only the changed key, the reply's time only once the ignore list lets it.
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTableWidget>
#include <QTextBlock>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dataTool/json.h"
#include "faceTool/compareRowsDialog.h"
#include "historyTool/historyModel.h"
#include "historyTool/jsonDiff.h"
#include "historyTool/recorder.h"
#include "tests/faceTool/windowFixture.h"

namespace faceToolTest {
namespace {

using historyTool::HistoryModel;

const char* const kTerminal = "127.0.0.52";
// A write's form body must begin with exactly this, password first and the configuration second.
// The terminal matches it and then cuts it off by length, so a body with another password or field
// order is refused and sets nothing.
const std::string kSetPrefix = "pass=1&config=";

// A configuration whose read-back the page writes unchanged.
const std::string kConfigRecord =
    R"({"relaySwitch":1,"serialOutMode":2,"failCustomize":"失败","delayTimeForCloseDoor":800,)"
    R"("companyName":"","isOpenRelay":2,"identifyScores":85,"ttsModStrangerType":2,"displayModType":2,)"
    R"("recSucWiegandContent":"{idcardNum}","recSucSaveSpotImage":1,"recRank":1,"recFailWiegandType":4,)"
    R"("recFailSaveSpotImage":1,"displayModContent":"欢迎","recStrangerType":1,"isSimilarEnable":1,)"
    R"("recStrangerTimesThreshold":5,"ttsModContent":"你好","serialOutContent":"0A0B","whitelist":2,)"
    R"("displayModStrangerContent":"陌生人","wgInputType":3,"saveIdentifyTime":-4,"multiplayerDetection":2,)"
    R"("ttsModStrangerContent":"请联系","comModType":4,"displayModStrangerType":1,"identifyDistance":0,)"
    R"("recSucWiegandType":3,"ttsModType":3})";

// body.size() counts UTF-8 bytes, which is what Content-Length needs: "失败" counts 6, not 2. An
// empty body gives Content-Length: 0, a complete reply without a body.
std::string httpReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The terminal's side: it answers a read with the configuration it holds and the time of the
// read, and keeps what a write sets. Runs on the fake terminal's thread.
struct ConfigTerminal {
    std::mutex mutex;
    std::string record = kConfigRecord;
    // Milliseconds since 1970, raised by 1000 before a normal read is answered. The first read of
    // a test therefore reports 1650000001000 and the second 1650000002000; writes and nextRead
    // replies leave it alone.
    long long clock = 1650000000000;
    // Optional rather than a plain string because an empty text is itself a reply a test asks for;
    // only an unset value means "answer from the record".
    std::optional<std::string> nextRead; // a reply body for the next read instead

    std::string answer(const testSupport::Received& r)
    {
        // Held for the whole answer, so record, clock and nextRead are read and changed as one
        // step.
        std::lock_guard lock(mutex);
        // rfind from position 0 is a "starts with" test, so a query behind the path does not
        // matter.
        if (r.target.rfind("/device/config", 0) == 0) {
            if (nextRead) {
                // The body is copied before the reset, which would destroy it. After the reset the
                // following read gets the held record again, so a test must set nextRead before
                // each read it wants replaced.
                const std::string body = *nextRead;
                nextRead.reset();
                return httpReply(body);
            }
            clock += 1000;
            // The record goes in as text, without being parsed, so a read returns exactly what the
            // last write set, its order of members included. It must therefore be valid JSON by
            // itself.
            return httpReply(R"({"success":true,"data":)" + record + R"(,"timestamp":)" +
                             std::to_string(clock) + "}");
        }
        if (r.target == "/setConfig" && r.body.rfind(kSetPrefix, 0) == 0) {
            // The form's value, its escapes decoded (the window sends non-ASCII text escaped).
            record =
                QByteArray::fromPercentEncoding(QByteArray::fromStdString(r.body.substr(kSetPrefix.size())))
                    .toStdString();
            return httpReply(R"({"result":1,"success":true})");
        }
        // Any other request gets a failure reply rather than silence, so the window is not left
        // waiting for an answer.
        return httpReply(R"({"success":false})");
    }
};

// Drives the compare window as an operator would. press() clicks a button and returns the new
// history row, selectRows() picks such rows in the table, compare() opens the dialog on them and
// changes() turns its table into comparable text. Rows are passed around as model rows, not as
// positions in the sorted view.
class HistoryCompareTest : public WindowTest {
protected:
    HistoryCompareTest() : WindowTest(kTerminal) {}

    void SetUp() override
    {
        // The base comes first: the window and the fake terminal used below belong to it.
        WindowTest::SetUp();
        markConnected();
        // The lambda holds its own shared pointer to the state. Members of this class are
        // destroyed before those of the base, so the terminal's thread may still answer a request
        // after m_state is gone; the copy keeps the state alive for it.
        terminal->setResponder(
            [state = m_state](const testSupport::Received& r) { return state->answer(r); });
    }

    HistoryModel& model() { return form->history(); }
    faceTool::HistoryPage& page() { return form->historyPage(); }
    void settle()
    {
        // The order matters: the recorder finishes writing, then the events queued for the window
        // are handled, then the model takes in what still waits. After this rowCount() covers the
        // exchanges that have ended, which press() relies on.
        EXPECT_TRUE(model().recorder().waitUntilWritten(std::chrono::seconds(10)));
        QCoreApplication::processEvents();
        form->history().flush();
    }
    // Presses the button and waits until its row is in the history; the row.
    int press(QPushButton* button)
    {
        // Counted before the click so that the check below proves one press made exactly one row;
        // only then is the last row certain to be the one pressed for.
        const int before = model().rowCount();
        click(button);
        terminal->waitForRequest();
        settle();
        EXPECT_EQ(model().rowCount(), before + 1);
        return model().rowCount() - 1;
    }
    int readConfig() { return press(form->configPage().ui.getDeviceAll); }

    // Replaces the table's selection with the given model rows. An empty list leaves nothing
    // selected, which the test of wrong selections uses.
    void selectRows(const std::vector<int>& modelRows)
    {
        QItemSelectionModel* selection = page().ui.historyTable->selectionModel();
        // Needed because the Select flag below only adds: without it the rows of an earlier
        // comparison would stay selected.
        selection->clearSelection();
        for (const int row : modelRows) {
            // The table shows a sorting and filtering proxy, so the model row has to be
            // translated. A row the filter hides maps to an invalid index, which the assertion
            // reports.
            const QModelIndex index = form->historyView().mapFromSource(model().index(row, 0));
            ASSERT_TRUE(index.isValid());
            selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // NoUpdate moves the current cell without touching the selection; the default command
            // of a current-index change could drop the rows selected so far.
            selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    }
    // Returns the page's dialog after the click, or null if none has been made. Later calls can
    // return the same dialog with new rows in it.
    faceTool::CompareRowsDialog* compare(const std::vector<int>& modelRows)
    {
        selectRows(modelRows);
        click(page().ui.historyCompare);
        return page().compareRowsDialog();
    }
    // The changes table, one "path | kind | before | after" line a row, sorted.
    static std::vector<std::string> changes(const faceTool::CompareRowsDialog& dialog)
    {
        const QTableWidget* table = dialog.ui.historyCompareChanges;
        std::vector<std::string> lines;
        for (int row = 0; row < table->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < table->columnCount(); ++column)
                cells << table->item(row, column)->text();
            // An empty cell still keeps its separators, so an added member reads "path | 新增 |  |
            // value" and a removed one ends in "| ".
            lines.push_back(cells.join(QStringLiteral(" | ")).toStdString());
        }
        // Sorting frees the expectations from the table's own order. The comparison is by bytes,
        // so "data.persons" comes before "data[" because '.' is lower than '['.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The two spaces after the number are part of the match: they keep "#1" from also matching the
    // caption of row #12.
    QString caption(int modelRow) { return QStringLiteral("#%1  ").arg(model().at(modelRow)->id); }

    // Shared with the responder set in SetUp; tests reach the terminal's next reply through it.
    std::shared_ptr<ConfigTerminal> m_state = std::make_shared<ConfigTerminal>();
};

TEST_F(HistoryCompareTest, ButtonBesideResendAndItsWindowLaidOut)
{
    QPushButton* button = page().ui.historyCompare;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), QStringLiteral("historyCompare"));
    EXPECT_EQ(button->text(), QStringLiteral("比较..."));
    EXPECT_EQ(button->parentWidget(), page().ui.historyResend->parentWidget());
    // No dialog exists until the first successful comparison, so the pointer is null here and set
    // after compare() below.
    EXPECT_EQ(page().compareRowsDialog(), nullptr);

    const int first = readConfig();
    const int second = readConfig();
    faceTool::CompareRowsDialog* dialog = compare({first, second});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("historyCompareDialog"));
    // Not modal, so the history behind it can still be used while the comparison is open.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->isVisible());
    const QTableWidget* table = dialog->ui.historyCompareChanges;
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column)
        headers << table->horizontalHeaderItem(column)->text();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("路径"), QStringLiteral("变化"), QStringLiteral("之前"),
                                    QStringLiteral("之后")}));
    EXPECT_TRUE(dialog->ui.historyCompareLeft->isReadOnly());
    EXPECT_TRUE(dialog->ui.historyCompareRight->isReadOnly());
    EXPECT_EQ(dialog->ignoreList(), historyTool::defaultJsonIgnore());
    // Nothing but the time differs, and the time is ignored.
    EXPECT_EQ(changes(*dialog), std::vector<std::string>());
    EXPECT_EQ(dialog->ui.historyCompareStatus->text(), QStringLiteral("没有不同"));
    EXPECT_TRUE(dialogs().shown.empty());
}

TEST_F(HistoryCompareTest, TwoReadsAroundAChangeShowOnlyTheChangedKey)
{
    // The read has to come before the edit: it also fills the page, so the write sends the other
    // settings back as they were and companyName is the single difference.
    const int before = readConfig();
    form->configPage().ui.companyName->setText(QStringLiteral("前台"));
    const int set = press(form->configPage().ui.setAllConfig);
    // Makes sure the row between the two reads really is the write, not some other request.
    EXPECT_EQ(model().at(set)->target, QStringLiteral("/setConfig"));
    const int after = readConfig();

    faceTool::CompareRowsDialog* dialog = compare({before, after});
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->ui.historyCompareLeftRow->text().startsWith(caption(before)))
        << dialog->ui.historyCompareLeftRow->text().toStdString();
    EXPECT_TRUE(dialog->ui.historyCompareRightRow->text().startsWith(caption(after)))
        << dialog->ui.historyCompareRightRow->text().toStdString();
    EXPECT_TRUE(dialog->ui.historyCompareRightRow->text().contains(QStringLiteral("GET /device/config")));
    // The replies as the rows keep them, JSON indented.
    EXPECT_TRUE(
        dialog->ui.historyCompareLeft->toPlainText().contains(QStringLiteral("\"companyName\": \"\"")));
    EXPECT_TRUE(
        dialog->ui.historyCompareRight->toPlainText().contains(QStringLiteral("\"companyName\": \"前台\"")));
    EXPECT_TRUE(dialog->ui.historyCompareRight->toPlainText().contains(QStringLiteral("\"timestamp\": ")));
    // The timestamps of the two replies differ as well, but the default ignore list hides them, so
    // one line is left.
    EXPECT_EQ(changes(*dialog), std::vector<std::string>{R"(data.companyName | 修改 | "" | "前台")"});
    EXPECT_EQ(dialog->ui.historyCompareStatus->text(), QStringLiteral("1 处不同"));

    // The reply's time counts once the list lets it (a full-width comma separates too).
    dialog->ui.historyCompareIgnore->setText(QStringLiteral("time，ts, date"));
    // "time" is in this list and yet "timestamp" shows up below: a listed name has to match the
    // whole member name, not its beginning.
    EXPECT_EQ(dialog->ignoreList(),
              (QStringList{QStringLiteral("time"), QStringLiteral("ts"), QStringLiteral("date")}));
    // The write between the reads does not move the terminal's clock, so the times are one step of
    // 1000 apart.
    EXPECT_EQ(changes(*dialog),
              (std::vector<std::string>{R"(data.companyName | 修改 | "" | "前台")",
                                        "timestamp | 修改 | 1650000001000 | 1650000002000"}));
    EXPECT_EQ(dialog->ui.historyCompareStatus->text(), QStringLiteral("2 处不同"));
    // A change chosen in the table brings its member into view on both sides.
    QTableWidget* table = dialog->ui.historyCompareChanges;
    for (int row = 0; row < table->rowCount(); ++row) {
        // The table's order is not assumed: the expected lines are chosen by the path found in the
        // row.
        const bool company = table->item(row, 0)->text() == QStringLiteral("data.companyName");
        table->setCurrentCell(row, 2);
        // The comma belongs to the indented JSON: companyName has members after it, while
        // timestamp is the last member of its object and has none.
        EXPECT_EQ(dialog->ui.historyCompareLeft->textCursor().block().text().trimmed(),
                  company ? QStringLiteral("\"companyName\": \"\",")
                          : QStringLiteral("\"timestamp\": 1650000001000"));
        EXPECT_EQ(dialog->ui.historyCompareRight->textCursor().block().text().trimmed(),
                  company ? QStringLiteral("\"companyName\": \"前台\",")
                          : QStringLiteral("\"timestamp\": 1650000002000"));
        // One extra selection means one marked place, so the mark of the row chosen before has
        // been taken away.
        EXPECT_EQ(dialog->ui.historyCompareRight->extraSelections().size(), 1);
    }
    // A path in the list leaves out that member and all below it.
    dialog->ui.historyCompareIgnore->setText(QStringLiteral("timestamp, data.companyName"));
    EXPECT_EQ(changes(*dialog), std::vector<std::string>());
    EXPECT_EQ(dialog->ui.historyCompareStatus->text(), QStringLiteral("没有不同"));
    EXPECT_TRUE(dialogs().shown.empty());
}

// Nested replies: items of arrays by index, a name that is not a plain word quoted, a text that
// holds JSON compared as what it holds; a change chosen shows its member's line on both sides, or
// the nearest line above it a side has.
TEST_F(HistoryCompareTest, NestedRepliesComparedByPathAndShownThere)
{
    // The "time" members of both persons change between the replies, from 1 to 5 and from 2 to 6.
    // The default list ignores them, so person 0, who differs in nothing else, gives no line.
    m_state->nextRead = R"({"success":true,"data":{"persons":[{"id":"1","name":"张三","time":1},)"
                        R"({"id":"2","name":"李四","time":2}],"odd.name":{"x":1}},"extra":"{\"a\":1}"})";
    const int before = readConfig();
    m_state->nextRead =
        R"({"success":true,"data":{"persons":[{"id":"1","name":"张三","time":5},)"
        R"({"id":"2","name":"李四改","time":6},{"id":"3"}],"odd.name":{"x":2}},"extra":"{\"a\":2}"})";
    const int after = readConfig();
    faceTool::CompareRowsDialog* dialog = compare({before, after});
    ASSERT_NE(dialog, nullptr);
    // The added person is one line with the whole object, not a line for each member. "odd.name"
    // is quoted in brackets because its dot would otherwise read as two steps of a path.
    EXPECT_EQ(changes(*dialog), (std::vector<std::string>{
                                    R"(data.persons[1].name | 修改 | "李四" | "李四改")",
                                    R"(data.persons[2] | 新增 |  | {"id":"3"})",
                                    R"(data["odd.name"].x | 修改 | 1 | 2)",
                                    "extra.a | 修改 | 1 | 2",
                                }));
    EXPECT_EQ(dialog->ui.historyCompareStatus->text(), QStringLiteral("4 处不同"));

    struct Shown {
        const char* path;
        const char* left; // the marked line, trimmed
        const char* right;
    };
    // The left reply has no persons[2], so its mark rests on the line that opens the array, while
    // the right one marks the new object's brace. The "extra" text is one line in the view
    // although it is compared by member, so extra.a marks that whole line.
    const Shown cases[] = {
        {"data.persons[1].name", R"("name": "李四",)", R"("name": "李四改",)"},
        {"data.persons[2]", R"("persons": [)", "{"},
        {R"(data["odd.name"].x)", R"("x": 1)", R"("x": 2)"},
        {"extra.a", R"("extra": "{\"a\":1}",)", R"("extra": "{\"a\":2}",)"},
    };
    QTableWidget* table = dialog->ui.historyCompareChanges;
    for (const Shown& c : cases) {
        SCOPED_TRACE(c.path);
        // An exact match keeps "data.persons[2]" from finding longer paths; the single hit also
        // shows that the path stands in the table once.
        const auto found = table->findItems(QString::fromUtf8(c.path), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        table->setCurrentCell(found.front()->row(), 1);
        EXPECT_EQ(dialog->ui.historyCompareLeft->textCursor().block().text().trimmed().toStdString(), c.left);
        EXPECT_EQ(dialog->ui.historyCompareRight->textCursor().block().text().trimmed().toStdString(),
                  c.right);
    }

    // Any index, and a quoted name, as paths in the list.
    dialog->ui.historyCompareIgnore->setText(
        QStringLiteral("time, data.persons[*].name, data[\"odd.name\"]"));
    // Setting the text replaces the whole list, which is why "time" is named again.
    // persons[*].name covers the renamed person but not the added one, whose change is at
    // persons[2] itself.
    EXPECT_EQ(changes(*dialog), (std::vector<std::string>{R"(data.persons[2] | 新增 |  | {"id":"3"})",
                                                          "extra.a | 修改 | 1 | 2"}));
}

TEST_F(HistoryCompareTest, OlderRowOnTheLeftWhateverTheOrderShown)
{
    const int before = readConfig();
    form->configPage().ui.identifyScores->setText(QStringLiteral("90"));
    press(form->configPage().ui.setAllConfig);
    const int after = readConfig();
    page().ui.historyTable->sortByColumn(HistoryModel::Time, Qt::DescendingOrder);
    selectRows({before, after});
    // Confirms the premise: the selection really arrives newest first, so the dialog has to put
    // the older row on the left by itself.
    ASSERT_EQ(page().selectedExchanges().front()->id, model().at(after)->id); // newest shown first
    click(page().ui.historyCompare);
    faceTool::CompareRowsDialog* dialog = page().compareRowsDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->ui.historyCompareLeftRow->text().startsWith(caption(before)));
    EXPECT_TRUE(dialog->ui.historyCompareRightRow->text().startsWith(caption(after)));
    EXPECT_EQ(changes(*dialog), std::vector<std::string>{"data.identifyScores | 修改 | 85 | 90"});
}

TEST_F(HistoryCompareTest, PressedAgainTheWindowShowsTheNewRowsAndKeepsItsList)
{
    const int before = readConfig();
    form->configPage().ui.companyName->setText(QStringLiteral("前台"));
    const int set = press(form->configPage().ui.setAllConfig);
    const int after = readConfig();
    faceTool::CompareRowsDialog* dialog = compare({before, after});
    ASSERT_NE(dialog, nullptr);
    dialog->ui.historyCompareIgnore->setText(QStringLiteral("timestamp"));
    // Hidden, not destroyed: the next press has to bring back this same object with the ignore
    // list typed into it.
    dialog->hide();

    // A read and the write's reply: the record gone, the result new.
    EXPECT_EQ(compare({set, after}), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->ui.historyCompareIgnore->text(), QStringLiteral("timestamp"));
    EXPECT_TRUE(dialog->ui.historyCompareLeftRow->text().startsWith(caption(set)));
    // The write's reply holds result and success, the read's holds success, data and timestamp.
    // success is equal and timestamp is ignored, so "data" is new and "result" is gone: two lines.
    const std::vector<std::string> shown = changes(*dialog);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].rfind("data | 新增 |  | {", 0), 0u) << shown[0];
    EXPECT_EQ(shown[1], "result | 删除 | 1 | ");
    EXPECT_EQ(dialog->ui.historyCompareStatus->text(), QStringLiteral("2 处不同"));
}

TEST_F(HistoryCompareTest, ABodyThatIsNoJsonIsSaidSo)
{
    // nextRead serves one read, so the read after "busy" gets the normal configuration again. The
    // rows' ages are thus notJson, good, empty.
    m_state->nextRead = "busy";
    const int notJson = readConfig();
    const int good = readConfig();
    m_state->nextRead = "";
    const int empty = readConfig();
    struct Case {
        int first, second;
        QString status;
    };
    // In the last case the rows are given newest first, yet the older one, notJson, is still
    // reported as the left side. Both faults then stand in one message.
    const Case cases[] = {
        {notJson, good, QStringLiteral("左侧不是JSON")},
        {good, empty, QStringLiteral("右侧没有正文")},
        {empty, notJson, QStringLiteral("左侧不是JSON，右侧没有正文")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        faceTool::CompareRowsDialog* dialog = compare({c.first, c.second});
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->ui.historyCompareStatus->text(), c.status);
        // With a side that cannot be parsed there is nothing to compare, so the rows of the case
        // before must not stay in the table.
        EXPECT_EQ(dialog->ui.historyCompareChanges->rowCount(), 0);
    }
    EXPECT_TRUE(dialogs().shown.empty());
}

TEST_F(HistoryCompareTest, AnythingButTwoRowsAsksForTwo)
{
    const int first = readConfig();
    const int second = readConfig();
    const int third = readConfig();
    // None, one and three rows: the counts on both sides of the two the comparison needs.
    const std::vector<int> selections[] = {{}, {first}, {first, second, third}};
    for (const auto& rows : selections) {
        SCOPED_TRACE(rows.size());
        // Cleared on each pass so that the check below sees the message of this selection alone.
        dialogs().shown.clear();
        selectRows(rows);
        click(page().ui.historyCompare);
        EXPECT_EQ(dialogs().texts(QStringLiteral("info")), QStringList{QStringLiteral("请选择两行进行比较")});
        EXPECT_EQ(page().compareRowsDialog(), nullptr);
    }
}

} // namespace
} // namespace faceToolTest
