// The "人员管理" page driven through its buttons against a fake terminal on 127.0.0.12:8090:
// person records, face photos chosen through the file dialog and uploaded, and the record
// query. Every test runs in a temporary working directory, where the upload leaves base64.txt.
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dataTool/encoders.h"
#include "faceTool/dropDown.h"
#include "faceTool/imageBox.h"
#include "tests/faceTool/windowFixture.h"

// Failures show texts as text rather than as arrays of code units.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace faceToolTest {
namespace {

using faceTool::TForm1;

// The three box texts are compared whole with what the page shows, so a change of wording or
// punctuation in the program has to be repeated here.
const QString kGuard = QStringLiteral("请先连接设备");
const QString kNotJpeg = QStringLiteral("请使用Jpg格式图片");
// The limit is exclusive and holds for each side by itself: 1079 x 1079 is taken, while 1080 x 500
// and 500 x 1080 are refused.
const QString kTooLarge = QStringLiteral("图片分辨率过大，需小于1080px");

// Types into a box as the operator does: select what is there and type over it.
void type(QLineEdit* edit, const QString& text)
{
    // With the old text selected, the first character typed replaces it. An empty text types
    // nothing, so the selection has to be removed by an explicit Delete.
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    // QTest maps only ASCII to keys; other characters arrive as text, as an input method sends them.
    for (const QChar ch : text) {
        // The choice is made per character, so "卡1" goes in as one text event followed by one
        // ordinary key click.
        if (ch.unicode() < 0x80)
            QTest::keyClick(edit, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Adds file helpers and a click-and-wait step to the window fixture. A test normally connects,
// sets the terminal's reply, presses a button through send(), and then compares the request, the
// log entries and the dialogs shown.
class PersonsTest : public ScratchDirWindowTest {
protected:
    PersonsTest() : ScratchDirWindowTest("127.0.0.12") {}

    // Writes the bytes unchanged under the scratch directory and returns the full path. The QFile
    // closes, and so flushes, when the function returns, so a caller can read the file at once. A
    // failed open marks the test as failed but does not stop it.
    QString fileWith(const QString& name, const QByteArray& bytes)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // Chooses a file through the photo button's dialog.
    void choose(const QString& file)
    {
        // The answer has to be queued before the click, because the dialog asks for it while the
        // click is being handled. An empty string stands for a cancelled dialog.
        dialogs().fileAnswers.push_back(file);
        click(form->personsPage().ui.imgSelect);
    }

    // Opens without text mode, so the \r\n line ends of base64.txt reach the comparison unchanged.
    // The "<missing>" result keeps an absent file apart from an empty one in a failure message.
    static std::string readAll(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
    }

    // For clicks that must lead to a request. Where the guard or a declined question stops the
    // command, the tests use plain click() and then check the terminal's request list, since there
    // is nothing to wait for.
    testSupport::Received send(QPushButton* button)
    {
        click(button);
        return terminal->waitForRequest();
    }
};

TEST_F(PersonsTest, PageStartsWithItsDefaults)
{
    const TForm1& ui = *form;
    EXPECT_EQ(ui.personsPage().ui.id->text(), QStringLiteral("10086"));
    EXPECT_EQ(ui.personsPage().ui.name->text(), QStringLiteral("张三"));
    // The object name is printed on failure, because the loop would otherwise not tell which box
    // held text.
    for (const QLineEdit* empty :
         {ui.personsPage().ui.idcardNum, ui.personsPage().ui.iDNumber, ui.personsPage().ui.password})
        EXPECT_TRUE(empty->text().isEmpty()) << empty->objectName().toStdString();
    EXPECT_TRUE(ui.personsPage().ui.facePermission->isChecked());
    EXPECT_TRUE(ui.personsPage().ui.idCardPermission->isChecked());
    for (const QCheckBox* off : {ui.personsPage().ui.faceAndCardPermission, ui.personsPage().ui.iDPermission,
                                 ui.personsPage().ui.passwordPermission, ui.personsPage().ui.isEasyWay})
        EXPECT_FALSE(off->isChecked()) << off->objectName().toStdString();
    EXPECT_EQ(ui.personsPage().ui.cardHintLabel->text(), QStringLiteral("读卡成功后可通过人员查询卡号"));
    // The button deletes persons, yet it sits in the face photo group. The parent is checked so
    // that a layout change does not move it unnoticed.
    EXPECT_EQ(ui.personsPage().ui.DelAllPerson->parentWidget(), ui.personsPage().ui.facePhotoGroup);

    // The captions are narrow UTF-8 literals, so the comparison below converts them with fromUtf8.
    const std::pair<QPushButton*, const char*> captions[] = {
        {ui.personsPage().ui.createPerson, "创建"},      {ui.personsPage().ui.personUpdate, "更新"},
        {ui.personsPage().ui.presonDelete, "删除"},      {ui.personsPage().ui.findPerson, "人员查询"},
        {ui.personsPage().ui.cardReg, "卡号注册"},       {ui.personsPage().ui.DelAllPerson, "清空所有人员"},
        {ui.personsPage().ui.imgSelect, "选择照片"},     {ui.personsPage().ui.createFace, "创建人脸"},
        {ui.personsPage().ui.deviceRegFace, "设备拍照"}, {ui.personsPage().ui.CleanAll, "清空人脸"},
        {ui.personsPage().ui.recordFind, "查询记录"},
    };
    for (const auto& [button, caption] : captions)
        EXPECT_EQ(button->text(), QString::fromUtf8(caption));

    EXPECT_EQ(ui.personsPage().ui.faceImg->size(), QSize(139, 139));
    // picture() gives the image at its own size, not scaled to the 139-pixel widget. The selection
    // tests rely on this to recognise which picture the box holds.
    EXPECT_EQ(ui.personsPage().ui.faceImg->picture().size(),
              QSize(512, 512)); // the head-and-shoulders placeholder
    // The placeholder does not count as a chosen photo: nothing is pending for upload until a file
    // has been accepted.
    EXPECT_TRUE(form->session().baseStr.isEmpty());

    EXPECT_EQ(ui.personsPage().ui.FindPersonID->text(), QStringLiteral("10086"));
    const QStringList types{QStringLiteral("刷脸识别"),     QStringLiteral("卡&人像双重认证（人卡合一）"),
                            QStringLiteral("人证比对"),     QStringLiteral("刷卡识别"),
                            QStringLiteral("开门按钮开门"), QStringLiteral("远程开门"),
                            QStringLiteral("密码开门"),     QStringLiteral("人像&密码双重验证"),
                            QStringLiteral("口罩检测"),     QStringLiteral("所有类型的识别记录")};
    // The whole list is compared, order included, because the record query sends the position of
    // the selected entry as its model number.
    QStringList items;
    for (int i = 0; i < ui.personsPage().ui.recModel->count(); ++i)
        items << ui.personsPage().ui.recModel->itemText(i);
    EXPECT_EQ(items, types);
    // Entry 9, the last one, asks for all record types and goes out as model=-1 rather than 9.
    EXPECT_EQ(ui.personsPage().ui.recModel->itemIndex(), 9);
    EXPECT_EQ(ui.personsPage().ui.startTime->displayFormat(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(ui.personsPage().ui.startTime->text(), QStringLiteral("2019-01-01 00:00:00"));
    EXPECT_EQ(ui.personsPage().ui.endTime->text(), QStringLiteral("2022-06-01 23:59:59"));
}

// ---- Person records and the other one-line commands ----

struct BodyCase {
    // Doubles as the generated test's name, so it must be unique and made of ASCII letters and
    // digits, as GoogleTest requires.
    const char* what;
    // May be null when the page's defaults are to be sent; the test checks before calling it.
    std::function<void(TForm1&)> edit; // what the operator types and ticks first
    // A function rather than a button pointer, because the table is built before any window
    // exists. The test calls it with its own form.
    QPushButton* (*button)(const faceTool::TForm1&);
    std::string target;
    std::string body;
};

// Runs one test per row of kBodyCases, each with a fresh fixture, so text typed for one row does
// not carry over into the next.
class PersonBodyTest : public PersonsTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(PersonBodyTest, SendsExactBodyAndLogsReply)
{
    const BodyCase& c = GetParam();
    // Without this the click would end at the guard's box and no request would come.
    markConnected();
    if (c.edit)
        c.edit(*form);
    terminal->replyJson(R"({"success":true,"msg":"成功"})");
    const auto request = send(c.button(*form));
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, c.body);
    // These commands log the whole reply with a newline added, unlike the photo upload, which logs
    // just the msg text.
    EXPECT_EQ(entries, QStringList{QStringLiteral("{\"success\":true,\"msg\":\"成功\"}\n")});
    EXPECT_TRUE(dialogs().shown.empty());
}

// Changes every field and flips all five permission boxes. The first two start ticked and the
// other three clear, so the result is off, off, on, on, on. In the request a ticked box is 2 and a
// clear one 1, which gives facePermission 1 and passwordPermission 2.
void typeOtherPerson(TForm1& f)
{
    const TForm1& ui = f;
    type(ui.personsPage().ui.id, QStringLiteral("a\"b\\c/d"));
    type(ui.personsPage().ui.name, QStringLiteral("Tom"));
    type(ui.personsPage().ui.idcardNum, QStringLiteral("卡1"));
    type(ui.personsPage().ui.iDNumber, QStringLiteral("X 1"));
    type(ui.personsPage().ui.password, QStringLiteral("999")); // read by no request
    for (QCheckBox* box : {ui.personsPage().ui.facePermission, ui.personsPage().ui.idCardPermission,
                           ui.personsPage().ui.faceAndCardPermission, ui.personsPage().ui.iDPermission,
                           ui.personsPage().ui.passwordPermission})
        box->click();
}

// Bodies are compared byte for byte, so the key order inside person counts too. Adjacent raw
// literals join with nothing between them. The name is encoded per UTF-8 byte: "张三" is six bytes
// and becomes %E5%BC%A0%E4%B8%89, while "卡1" in idcardNum stays as typed.
const BodyCase kBodyCases[] = {
    {"CreateDefault", nullptr, +[](const faceTool::TForm1& f) { return f.personsPage().ui.createPerson; },
     "/person/create",
     R"(pass=1&person={"idCardPermission":2,"faceAndCardPermission":1,"iDNumber":"","facePermission":2,)"
     R"("passwordPermission":1,"id":"10086","iDPermission":1,"name":"%E5%BC%A0%E4%B8%89","idcardNum":""})"},
    // An ASCII name is percent-encoded too; other texts stand as typed, only " and \ escaped.
    {"CreateOther", typeOtherPerson,
     +[](const faceTool::TForm1& f) { return f.personsPage().ui.createPerson; }, "/person/create",
     R"(pass=1&person={"idCardPermission":1,"faceAndCardPermission":2,"iDNumber":"X 1","facePermission":1,)"
     R"("passwordPermission":2,"id":"a\"b\\c/d","iDPermission":2,"name":"%54%6F%6D","idcardNum":"卡1"})"},
    {"Update", typeOtherPerson, +[](const faceTool::TForm1& f) { return f.personsPage().ui.personUpdate; },
     "/person/update",
     R"(pass=1&person={"idCardPermission":1,"faceAndCardPermission":2,"iDNumber":"X 1","facePermission":1,)"
     R"("passwordPermission":2,"id":"a\"b\\c/d","iDPermission":2,"name":"%54%6F%6D","idcardNum":"卡1"})"},
    {"Delete", [](TForm1& f) { type(f.personsPage().ui.id, QStringLiteral("42")); },
     +[](const faceTool::TForm1& f) { return f.personsPage().ui.presonDelete; }, "/person/delete",
     "pass=1&id=42"},
    {"DeleteEmptyId", [](TForm1& f) { type(f.personsPage().ui.id, QString()); },
     +[](const faceTool::TForm1& f) { return f.personsPage().ui.presonDelete; }, "/person/delete",
     "pass=1&id="},
    {"CardRegistration", nullptr, +[](const faceTool::TForm1& f) { return f.personsPage().ui.cardReg; },
     "/face/icCardRegist", "pass=1&personId=10086"},
    {"TerminalTakesPhoto", nullptr,
     +[](const faceTool::TForm1& f) { return f.personsPage().ui.deviceRegFace; }, "/face/takeImg",
     "pass=1&personId=10086"},
    {"DeleteFaces", [](TForm1& f) { type(f.personsPage().ui.id, QStringLiteral("7")); },
     +[](const faceTool::TForm1& f) { return f.personsPage().ui.CleanAll; }, "/face/deletePerson",
     "pass=1&personId=7"},
};

// Lets GoogleTest print a row by its name instead of dumping its bytes. It is found by argument
// lookup, so it has to stay in the same namespace as BodyCase.
void PrintTo(const BodyCase& c, std::ostream* os)
{
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Buttons, PersonBodyTest, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(PersonsTest, GuardRefusesEveryCommandWhenNotConnected)
{
    // Set by hand so that the empty check at the end proves the photo was dropped, not that there
    // never was one.
    form->session().baseStr = QStringLiteral("pending");
    const TForm1& ui = *form;
    // The photo selection button is left out: choosing a file needs no terminal and works before
    // connecting.
    const QList<QPushButton*> guarded{ui.personsPage().ui.createPerson, ui.personsPage().ui.personUpdate,
                                      ui.personsPage().ui.presonDelete, ui.personsPage().ui.findPerson,
                                      ui.personsPage().ui.cardReg,      ui.personsPage().ui.DelAllPerson,
                                      ui.personsPage().ui.createFace,   ui.personsPage().ui.deviceRegFace,
                                      ui.personsPage().ui.CleanAll,     ui.personsPage().ui.recordFind};
    for (QPushButton* button : guarded)
        click(button);
    // One box per button and nothing else: delete-all asks no question before the guard.
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")), QStringList(guarded.size(), kGuard));
    // Counts boxes of every kind. Ten buttons must give ten boxes, so a confirm question in front
    // of the guard would make eleven and fail here.
    EXPECT_EQ(dialogs().shown.size(), size_t(guarded.size()));
    EXPECT_TRUE(terminal->requests().empty());
    EXPECT_TRUE(entries.isEmpty());
    // The name is relative and resolves in the test's temporary working directory, so a copy left
    // by an earlier run cannot affect the result.
    EXPECT_FALSE(QFile::exists(QStringLiteral("base64.txt")));
    EXPECT_TRUE(form->session().baseStr.isEmpty()); // the refused upload still drops the pending photo
}

TEST_F(PersonsTest, DeleteAllAsksFirst)
{
    markConnected();
    // The answers are used in order: the first click is confirmed and the second declined.
    dialogs().confirmAnswers = {true, false};
    terminal->replyJson(R"({"success":true})");
    const auto request = send(form->personsPage().ui.DelAllPerson);
    EXPECT_EQ(request.target, "/person/delete");
    // Clearing everyone uses the same target as deleting one person, with -1 in place of the id.
    EXPECT_EQ(request.body, "pass=1&id=-1");
    click(form->personsPage().ui.DelAllPerson);

    ASSERT_EQ(dialogs().shown.size(), 2u);
    for (const auto& box : dialogs().shown) {
        EXPECT_EQ(box.kind, QStringLiteral("confirm"));
        EXPECT_EQ(box.text, QStringLiteral("确认清空所有人员？"));
        EXPECT_EQ(box.caption, QStringLiteral("提示:"));
        EXPECT_EQ(box.icon, faceTool::Dialogs::Icon::None);
    }
    // The declined second click adds a log line but no request, so the count stays at one.
    EXPECT_EQ(terminal->requests().size(), 1u);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("{\"success\":true}\n"), QStringLiteral("取消成功\n")}));
}

TEST_F(PersonsTest, FindPersonListsEveryPersonAndFillsFromTheFirst)
{
    struct Case {
        std::string reply;
        QStringList logged;
        QString card, id, name; // the fields afterwards
    };
    // The values put into the boxes before every case. The card text "old" differs from an empty
    // box, so a box that was cleared can be told from one that was left alone.
    const QString card = QStringLiteral("old"), id = QStringLiteral("10086"), name = QStringLiteral("张三");
    // Each element of data gets its own log line, then msg follows. Only the first element fills
    // the boxes: in the first case id becomes 7 and the name stays in its percent-encoded form. An
    // empty list, a failure or an unusable reply leaves all three boxes as they were.
    const Case cases[] = {
        // Elements are logged in the compact form, whatever order the terminal used.
        {R"({"success":true,"msg":"查询成功","data":[{"idcardNum":"12345","name":"%E6%9D%8E","id":"7"},)"
         R"({"name":"b","id":8},"text"]})",
         {QStringLiteral("{\"id\":\"7\",\"name\":\"%E6%9D%8E\",\"idcardNum\":\"12345\"}\n"),
          QStringLiteral("{\"id\":8,\"name\":\"b\"}\n"), QStringLiteral("text\n"),
          QStringLiteral("查询成功\n")},
         QStringLiteral("12345"),
         QStringLiteral("7"),
         QStringLiteral("%E6%9D%8E")},
        // A first person without a card number empties the card box; numbers give their text.
        {R"({"success":true,"msg":"ok","data":[{"id":9,"name":"c"}]})",
         {QStringLiteral("{\"id\":9,\"name\":\"c\"}\n"), QStringLiteral("ok\n")},
         QString(),
         QStringLiteral("9"),
         QStringLiteral("c")},
        {R"({"success":true,"msg":"ok","data":[]})", {QStringLiteral("ok\n")}, card, id, name},
        {R"({"success":false,"msg":"人员不存在","data":[{"id":"1"}]})",
         {QStringLiteral("人员不存在\n")},
         card,
         id,
         name},
        // Replies the operation cannot use end it normally with a line that says why.
        {"", {QStringLiteral("人员查询: 设备无返回数据\n")}, card, id, name},
        {"<html>", {QStringLiteral("人员查询: 设备返回的不是JSON对象: <html>\n")}, card, id, name},
        {R"({"msg":"m"})",
         {QStringLiteral("人员查询: 返回的success不是true或false: {\"msg\":\"m\"}\n")},
         card,
         id,
         name},
        {R"({"success":true,"msg":"m","data":{"id":"1"}})",
         {QStringLiteral("人员查询: 返回的data不是数组\n"), QStringLiteral("m\n")},
         card,
         id,
         name},
        {R"({"success":false})", {QStringLiteral("人员查询: 返回中没有msg\n")}, card, id, name},
    };
    markConnected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        entries.clear();
        // A successful case overwrites the boxes, and the id box feeds the next request. Without
        // this reset the second case would ask for id=7 instead of id=10086.
        form->personsPage().ui.idcardNum->setText(card);
        form->personsPage().ui.id->setText(id);
        form->personsPage().ui.name->setText(name);
        terminal->replyJson(c.reply);
        const auto request = send(form->personsPage().ui.findPerson);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/person/find?pass=1&id=10086");
        EXPECT_EQ(entries, c.logged);
        EXPECT_EQ(form->personsPage().ui.idcardNum->text(), c.card);
        EXPECT_EQ(form->personsPage().ui.id->text(), c.id);
        EXPECT_EQ(form->personsPage().ui.name->text(), c.name);
    }
    EXPECT_TRUE(dialogs().shown.empty());
}

// ---- Face photos ----

TEST_F(PersonsTest, SelectionTakesOnlyJpegPicturesUnder1080Pixels)
{
    // A valid PNG saved under a .jpg name: it must be refused for its content, although its
    // extension fits the dialog's filter.
    QImage png(20, 20, QImage::Format_RGB32);
    png.fill(Qt::red);
    const QString pngAsJpg = path(QStringLiteral("png.jpg"));
    ASSERT_TRUE(png.save(pngAsJpg, "PNG"));
    struct Case {
        QString file;
        QString box; // the message shown, if any
        QSize shown; // what the photo box holds afterwards (the earlier 7 x 7 picture when kept)
        bool accepted;
    };
    // No other picture here is 7 x 7, so finding that size afterwards means the earlier picture
    // was kept.
    const QSize earlier(7, 7);
    // The garbage file starts with the bytes of a real JPEG header, so a check of the first bytes
    // alone would let it through. In its literal the space after \xe0 ends the hex escape; a hex
    // digit there would be read as part of it.
    const Case cases[] = {
        {jpeg(QStringLiteral("a.jpg"), 1079, 1079), QString(), QSize(1079, 1079), true},
        {jpeg(QStringLiteral("wide.jpg"), 1080, 500), kTooLarge, earlier, false},
        {jpeg(QStringLiteral("high.jpg"), 500, 1080), kTooLarge, earlier, false},
        {pngAsJpg, kNotJpeg, earlier, false},
        {fileWith(QStringLiteral("garbage.jpg"), QByteArray("\xff\xd8\xff\xe0 not really a picture")),
         kNotJpeg, earlier, false},
        {fileWith(QStringLiteral("empty.jpg"), QByteArray()), kNotJpeg, earlier, false},
        {QString(), QString(), earlier, false}, // the dialog cancelled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Each case starts with an empty dialog list, so shown[0] below is the file dialog this
        // case opened.
        dialogs().shown.clear();
        // Photo and picture are both set anew, because an accepted file replaces them. A refused
        // or cancelled choice must leave both untouched.
        form->session().baseStr = QStringLiteral("earlier");
        form->personsPage().ui.faceImg->setPicture(QImage(earlier, QImage::Format_RGB32));
        choose(c.file);

        ASSERT_FALSE(dialogs().shown.empty());
        EXPECT_EQ(dialogs().shown[0].kind, QStringLiteral("openFile"));
        EXPECT_EQ(dialogs().shown[0].text, QStringLiteral("JPG文件(*.jpg)"));
        // texts() picks out one kind of dialog, so the file dialog itself does not disturb the
        // comparison.
        EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
                  c.box.isEmpty() ? QStringList() : QStringList{c.box});
        EXPECT_EQ(form->personsPage().ui.faceImg->picture().size(), c.shown);
        // The expected value comes from the program's own encoder. This shows that the chosen file
        // is what gets stored; it does not test the encoding itself.
        EXPECT_EQ(form->session().baseStr,
                  c.accepted ? dataTool::fileToFormBase64(c.file) : QStringLiteral("earlier"));
    }
    // Choosing a photo keeps it in the session and sends nothing; the upload is a separate step.
    EXPECT_TRUE(terminal->requests().empty());

    // A double click on the picture opens the same dialog.
    dialogs().shown.clear();
    QTest::mouseDClick(form->personsPage().ui.faceImg, Qt::LeftButton);
    EXPECT_EQ(dialogs().texts(QStringLiteral("openFile")), QStringList{QStringLiteral("JPG文件(*.jpg)")});
}

TEST_F(PersonsTest, UploadSendsThePendingPhotoOnceAndKeepsACopy)
{
    const QString photoA = jpeg(QStringLiteral("a.jpg"), 120, 90);
    // Taken before the upload, as the session's own string is emptied by it.
    const std::string base64A = dataTool::fileToFormBase64(photoA).toStdString();
    choose(photoA);
    choose(jpeg(QStringLiteral("big.jpg"), 2000, 2000)); // refused: the box keeps photo A
    EXPECT_EQ(form->personsPage().ui.faceImg->picture().size(), QSize(120, 90));

    markConnected();
    // The box starts clear, so this click gives isEasyWay=true, and the second click further down
    // turns it back to false.
    form->personsPage().ui.isEasyWay->click();
    terminal->replyJson(R"({"success":true,"msg":"上传成功"})");
    const auto first = send(form->personsPage().ui.createFace);
    EXPECT_EQ(first.target, "/face");
    EXPECT_EQ(first.body, "pass=1&personId=10086&isEasyWay=true&base64=" + base64A + "&faceId=");
    // The copy holds the request's fields without pass, one per line with \r\n, and ends with a
    // blank line.
    EXPECT_EQ(readAll(QStringLiteral("base64.txt")),
              "personId=10086\r\nisEasyWay=true\r\nbase64=" + base64A + "\r\nfaceId=\r\n\r\n");
    EXPECT_TRUE(form->session().baseStr.isEmpty());

    // The photo went up once; the next upload carries none.
    form->personsPage().ui.isEasyWay->click();
    type(form->personsPage().ui.id, QStringLiteral("8"));
    // No new reply is set: the terminal goes on giving the last one, which is why the same msg is
    // logged twice.
    const auto second = send(form->personsPage().ui.createFace);
    EXPECT_EQ(second.body, "pass=1&personId=8&isEasyWay=false&base64=&faceId=");
    // The file holds the second upload alone, so each upload replaces the copy instead of
    // appending to it.
    EXPECT_EQ(readAll(QStringLiteral("base64.txt")),
              "personId=8\r\nisEasyWay=false\r\nbase64=\r\nfaceId=\r\n\r\n");

    EXPECT_EQ(entries, QStringList(2, QStringLiteral("上传成功\n")));
    // The single box comes from the oversized photo chosen at the start; neither upload showed
    // one.
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")), QStringList{kTooLarge});
}

TEST_F(PersonsTest, UploadRefusedByGuardStillDropsThePendingPhoto)
{
    choose(jpeg(QStringLiteral("a.jpg"), 64, 64));
    // Stops the test if no photo is pending, since the empty check after the refused upload would
    // then prove nothing.
    ASSERT_FALSE(form->session().baseStr.isEmpty());
    click(form->personsPage().ui.createFace);
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")), QStringList{kGuard});
    EXPECT_TRUE(terminal->requests().empty());
    EXPECT_FALSE(QFile::exists(QStringLiteral("base64.txt")));
    EXPECT_TRUE(form->session().baseStr.isEmpty());

    markConnected();
    // After connecting, the upload goes out with an empty base64 field: the dropped photo does not
    // come back and has to be chosen again.
    EXPECT_EQ(send(form->personsPage().ui.createFace).body,
              "pass=1&personId=10086&isEasyWay=false&base64=&faceId=");
}

TEST_F(PersonsTest, UploadLogsMsgOrWhatWasWrongWithTheReply)
{
    struct Case {
        std::string reply;
        QString logged;
    };
    // Unlike the person query, the upload does not look at success: a refusal and a reply without
    // that field both log their msg. A number is logged as its text, so 12 gives "12". An array is
    // valid JSON but not an object, so it is reported together with its text.
    const Case cases[] = {
        {R"({"success":false,"msg":"人脸已存在"})", QStringLiteral("人脸已存在\n")},
        {R"({"msg":12})", QStringLiteral("12\n")},
        {"", QStringLiteral("创建人脸: 设备无返回数据\n")},
        {"busy", QStringLiteral("创建人脸: 设备返回的不是JSON对象: busy\n")},
        {R"(["msg"])", QStringLiteral("创建人脸: 设备返回的不是JSON对象: [\"msg\"]\n")},
        {R"({"success":true})", QStringLiteral("创建人脸: 返回中没有msg\n")},
    };
    markConnected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        entries.clear();
        terminal->replyJson(c.reply);
        send(form->personsPage().ui.createFace);
        EXPECT_EQ(entries, QStringList{c.logged});
    }
    EXPECT_TRUE(dialogs().shown.empty());
}

TEST_F(PersonsTest, UploadThatCannotKeepItsCopyShowsTheErrorAndDropsThePhoto)
{
    // A directory in the way of base64.txt cannot be replaced by the copy.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("base64.txt")));
    // The photo is valid and small, so the blocked file name is the one thing that can go wrong
    // here.
    const QString photo = jpeg(QStringLiteral("a.jpg"), 32, 32);
    choose(photo);
    markConnected();
    // The request still goes out with the full photo. The failed copy then shows as one error box
    // and no log line.
    const auto request = send(form->personsPage().ui.createFace);
    EXPECT_EQ(request.body, "pass=1&personId=10086&isEasyWay=false&base64=" +
                                dataTool::fileToFormBase64(photo).toStdString() + "&faceId=");
    const QStringList errors = dialogs().texts(QStringLiteral("error"));
    // Has to stop the test on a mismatch, because errors[0] is read next.
    ASSERT_EQ(errors.size(), 1);
    // Just the file name is looked for, which leaves the wording of the rest of the message open.
    EXPECT_TRUE(errors[0].contains(QStringLiteral("base64.txt"))) << errors[0].toStdString();
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_TRUE(form->session().baseStr.isEmpty());
}

// ---- Recognition record query ----

std::string recordTarget(const std::string& personId, int model, const std::string& start,
                         const std::string& end)
{
    // Start and end are inserted as given, so callers pass them with the space already written as
    // %20; the colons stay as they are.
    return "/newFindRecords?pass=1&personId=" + personId + "&model=" + std::to_string(model) +
           "&startTime=" + start + "&endTime=" + end;
}

TEST_F(PersonsTest, RecordQuerySendsPersonTypeAndDays)
{
    const std::string start = "2019-01-01%2000:00:00", end = "2022-06-01%2023:59:59";
    struct Case {
        // Changes the page from its defaults just before the query is sent. It runs after the
        // reset in the loop, so a case states only what differs.
        std::function<void()> choose;
        std::string target;
    };
    // The first target is spelled out in full instead of built with recordTarget(), so a mistake
    // in that helper cannot hide in both sides of every comparison.
    std::vector<Case> cases{
        {[] {}, "/newFindRecords?pass=1&personId=10086&model=-1&startTime=2019-01-01%2000:00:00"
                "&endTime=2022-06-01%2023:59:59"},
        {[this] {
             // Only dates are set. The times of day stay 00:00:00 and 23:59:59, so the range
             // covers the last day completely.
             form->personsPage().ui.startTime->setDate(QDate(2021, 3, 5));
             form->personsPage().ui.endTime->setDate(QDate(2021, 3, 9));
         },
         recordTarget("10086", -1, "2021-03-05%2000:00:00", "2021-03-09%2023:59:59")},
        {[this] { type(form->personsPage().ui.FindPersonID, QString()); }, recordTarget("", -1, start, end)},
        // Typed text that names no type asks for all of them.
        {[this] { type(form->personsPage().ui.recModel->lineEdit(), QStringLiteral("人脸")); },
         recordTarget("10086", -1, start, end)},
    };
    // Entries 0 to 8 go out under their own index, for example entry 3 as model=3, and entry 9 as
    // -1. The index is captured by value because the function runs after this loop has ended.
    for (int index = 0; index < 10; ++index)
        cases.push_back({[this, index] { form->personsPage().ui.recModel->setCurrentIndex(index); },
                         recordTarget("10086", index < 9 ? index : -1, start, end)});

    markConnected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Brings all four inputs back to their defaults, so no case depends on the ones before it.
        form->personsPage().ui.FindPersonID->setText(QStringLiteral("10086"));
        form->personsPage().ui.recModel->setItemIndex(9);
        form->personsPage().ui.startTime->setDate(QDate(2019, 1, 1));
        form->personsPage().ui.endTime->setDate(QDate(2022, 6, 1));
        c.choose();
        const auto request = send(form->personsPage().ui.recordFind);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.target);
    }
}

TEST_F(PersonsTest, PickersChangeTheDateOnly)
{
    QDateTimeEdit* start = form->personsPage().ui.startTime;
    QDateTimeEdit* end = form->personsPage().ui.endTime;
    // Stepping the hour is undone at once.
    for (QDateTimeEdit* picker : {start, end}) {
        // The arrow key steps whichever section is current, so the section is chosen before each
        // key. The hour step must leave no trace, while the day step moves each date on by one.
        picker->setFocus();
        picker->setCurrentSection(QDateTimeEdit::HourSection);
        QTest::keyClick(picker, Qt::Key_Up);
        picker->setCurrentSection(QDateTimeEdit::DaySection);
        QTest::keyClick(picker, Qt::Key_Up);
    }
    EXPECT_EQ(start->text(), QStringLiteral("2019-01-02 00:00:00"));
    EXPECT_EQ(end->text(), QStringLiteral("2022-06-02 23:59:59"));

    // The start's limits are whole days; the end has none worth meeting.
    start->setDate(QDate(2010, 6, 1));
    // A date outside the limits is moved to the nearest one. Had it been ignored, the text would
    // still read 2019-01-02.
    EXPECT_EQ(start->text(), QStringLiteral("2014-01-01 00:00:00"));
    start->setDate(QDate(2200, 1, 1));
    EXPECT_EQ(start->text(), QStringLiteral("2099-12-31 00:00:00"));
    // The start stands at 2099-12-31 by now, yet this much earlier end is accepted: the two
    // pickers do not limit each other.
    end->setDate(QDate(2001, 2, 3));
    EXPECT_EQ(end->text(), QStringLiteral("2001-02-03 23:59:59"));
}

// The listing shows recognition times in local time; its expectations are written for UTC+8.

TEST_F(PersonsTest, RecordQueryListsSevenLinesPerRecord)
{
    // Must live until the end of the test, because times are converted while each reply is listed.
    // 1622505909007 ms is 00:05:09 UTC on 2021-06-01, and so 08:05:09 in this zone.
    const ZoneScope shanghai("Asia/Shanghai");
    // Records are numbered from 1. The header is the first of a record's seven lines, followed by
    // six field lines.
    const auto header = [](int n) {
        return QStringLiteral("----------------------------第%1条记录-------------------------\n").arg(n);
    };
    struct Case {
        std::string reply;
        QStringList logged;
    };
    // Numbers may arrive as text, as with the time and the model "3". Milliseconds are padded to
    // two digits, so 7 shows as 07 and 345 as it is. A missing type reads 0 and a missing path
    // stays empty. data may also be a string that itself contains JSON. A time that is no
    // timestamp is shown as received with a note, and the listing goes on with the next record.
    const Case cases[] = {
        {R"({"success":true,"msg":"ok","data":{"records":[)"
         R"({"personId":"10086","time":"1622505909007","model":0,"type":1,"state":2,"path":"/img/1.jpg"},)"
         R"({"personId":"STRANGERBABY","time":1622505909345,"model":"3","state":1}]}})",
         {header(1), QStringLiteral("人员ID:10086\n"), QStringLiteral("识别时间:2021-06-01 08:05:09:07\n"),
          QStringLiteral("识别模式:0\n"), QStringLiteral("识别类型:1\n"), QStringLiteral("回调状态:2\n"),
          QStringLiteral("现场照地址:/img/1.jpg\n"), header(2), QStringLiteral("人员ID:STRANGERBABY\n"),
          QStringLiteral("识别时间:2021-06-01 08:05:09:345\n"), QStringLiteral("识别模式:3\n"),
          QStringLiteral("识别类型:0\n"), QStringLiteral("回调状态:1\n"), QStringLiteral("现场照地址:\n")}},
        {R"({"success":true,"msg":"ok","data":{"records":[]}})", {QStringLiteral("无记录\n")}},
        {R"({"success":true,"data":"{\"records\":[]}"})", {QStringLiteral("无记录\n")}},
        {R"({"success":false,"msg":"密码错误","data":{"records":[{}]}})", {QStringLiteral("密码错误\n")}},
        // Replies the listing cannot use end it normally with a line that says why.
        {"", {QStringLiteral("查询记录: 设备无返回数据\n")}},
        {"oops", {QStringLiteral("查询记录: 设备返回的不是JSON对象: oops\n")}},
        {R"({"success":"true"})",
         {QStringLiteral("查询记录: 返回的success不是true或false: {\"success\":\"true\"}\n")}},
        {R"({"success":false})", {QStringLiteral("查询记录: 返回中没有msg\n")}},
        {R"({"success":true})", {QStringLiteral("查询记录: 返回的data.records不是数组\n")}},
        {R"({"success":true,"data":{"records":{}}})",
         {QStringLiteral("查询记录: 返回的data.records不是数组\n")}},
        {R"({"success":true,"data":{"records":[{"time":"12:00"},{}]}})",
         {header(1), QStringLiteral("人员ID:\n"), QStringLiteral("识别时间:12:00 (不是有效的毫秒时间戳)\n"),
          QStringLiteral("识别模式:0\n"), QStringLiteral("识别类型:0\n"), QStringLiteral("回调状态:0\n"),
          QStringLiteral("现场照地址:\n"), header(2), QStringLiteral("人员ID:\n"),
          QStringLiteral("识别时间: (不是有效的毫秒时间戳)\n"), QStringLiteral("识别模式:0\n"),
          QStringLiteral("识别类型:0\n"), QStringLiteral("回调状态:0\n"), QStringLiteral("现场照地址:\n")}},
    };
    markConnected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Entries add up over the whole test, so they are cleared to compare one reply's lines at
        // a time.
        entries.clear();
        terminal->replyJson(c.reply);
        send(form->personsPage().ui.recordFind);
        EXPECT_EQ(entries, c.logged);
    }
    // Unusable replies are reported in the log alone; not one of these cases may open a box.
    EXPECT_TRUE(dialogs().shown.empty());
}

} // namespace
} // namespace faceToolTest
