#pragma once

// Shared fixture of the window tests: the real window on the offscreen platform, a scripted
// dialog interface, a recording of the log entries and a fake terminal on a loopback address.
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "faceTool/TForm1.h"
#include "faceTool/callbacksPage.h"
#include "faceTool/dialogs.h"
#include "faceTool/heartbeatPage.h"
#include "faceTool/messageLog.h"
#include "historyTool/historyModel.h"
#include "httpTool/server.h"
#include "tests/support/fakeTerminal.h"

namespace faceToolTest {

// Records every box the window shows and answers from a script.
class FakeDialogs : public faceTool::Dialogs {
public:
    struct Shown {
        QString kind; // "info", "confirm", "openFile", "askText", "askPassword", "saveFile", "error",
                      // "choose", "openFolder"
        QString text;
        QString caption;
        Icon icon = Icon::None;
    };
    std::vector<Shown> shown;
    std::deque<bool> confirmAnswers;     // default OK when empty
    std::deque<QString> fileAnswers;     // default cancelled when empty
    std::deque<QString> textAnswers;     // default cancelled when empty
    std::deque<QString> passwordAnswers; // default cancelled when empty
    std::deque<bool> optionAnswers;      // askPasswordWithOption's tick; default unticked
    std::deque<QString> saveAnswers;     // default cancelled when empty
    std::deque<bool> chooseAnswers;      // default the accepting button when empty
    QString startFolder;                 // where the file-open dialog would start

    // Called while a choose box is open, before its answer.
    std::function<void()> whileChoosing;

    void info(const QString& text) override
    {
        shown.push_back({QStringLiteral("info"), text, {}, Icon::None});
    }
    bool confirm(const QString& text, const QString& caption, Icon icon) override
    {
        shown.push_back({QStringLiteral("confirm"), text, caption, icon});
        if (confirmAnswers.empty())
            return true;
        const bool answer = confirmAnswers.front();
        confirmAnswers.pop_front();
        return answer;
    }
    QString openFile(const QString& filter) override
    {
        shown.push_back({QStringLiteral("openFile"), filter, {}, Icon::None});
        if (fileAnswers.empty())
            return {};
        QString answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    QString saveFile(const QString& caption, const QString& suggested, const QString& filter) override
    {
        shown.push_back({QStringLiteral("saveFile"), suggested, caption, Icon::None});
        (void)filter;
        if (saveAnswers.empty())
            return {};
        QString answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    void setStartFolder(const QString& folder) override { startFolder = folder; }
    QString askText(const QString& caption, const QString& label) override
    {
        shown.push_back({QStringLiteral("askText"), label, caption, Icon::None});
        if (textAnswers.empty())
            return {};
        QString answer = textAnswers.front();
        textAnswers.pop_front();
        return answer;
    }
    QString askPassword(const QString& caption, const QString& label) override
    {
        shown.push_back({QStringLiteral("askPassword"), label, caption, Icon::None});
        if (passwordAnswers.empty())
            return {};
        QString answer = passwordAnswers.front();
        passwordAnswers.pop_front();
        return answer;
    }
    // Recorded as "askPassword", the option after the label, a line feed between.
    QString askPasswordWithOption(const QString& caption, const QString& label, const QString& option,
                                  bool* ticked) override
    {
        *ticked = false;
        if (!optionAnswers.empty()) {
            *ticked = optionAnswers.front();
            optionAnswers.pop_front();
        }
        const QString answer = askPassword(caption, label + u'\n' + option);
        if (answer.isNull())
            *ticked = false;
        return answer;
    }
    void error(const QString& text) override
    {
        shown.push_back({QStringLiteral("error"), text, {}, Icon::None});
    }
    // Recorded with the details after the text, a line feed between.
    bool choose(const QString& text, const QString& details, const QString& accept, const QString&) override
    {
        shown.push_back({QStringLiteral("choose"), details.isEmpty() ? text : text + u'\n' + details, accept,
                         Icon::None});
        if (whileChoosing)
            whileChoosing();
        if (chooseAnswers.empty())
            return true;
        const bool answer = chooseAnswers.front();
        chooseAnswers.pop_front();
        return answer;
    }
    // Folder answers come from fileAnswers, like openFile.
    QString openFolder(const QString& caption) override
    {
        return nextFile(QStringLiteral("openFolder"), caption);
    }
    QString nextFile(const QString& kind, const QString& text)
    {
        shown.push_back({kind, text, {}, Icon::None});
        if (fileAnswers.empty())
            return {};
        QString answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }

    QStringList texts(const QString& kind) const
    {
        QStringList out;
        for (const auto& s : shown)
            if (s.kind == kind)
                out << s.text;
        return out;
    }
};

// Switches the process's time zone for one scope.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

class WindowTest : public ::testing::Test {
protected:
    // Each test binary gives its own loopback address; the terminal listens on its port 8090.
    explicit WindowTest(const char* terminalAddress) : m_address(terminalAddress) {}

    void SetUp() override
    {
        auto dialogs = std::make_unique<FakeDialogs>();
        dialogs_ = dialogs.get();
        form = std::make_unique<faceTool::TForm1>(std::move(dialogs));
        // Point the window at the fake terminal before anything can be sent.
        form->topGroup().ui.ip->setText(QString::fromLatin1(m_address));
        QObject::connect(&form->log(), &faceTool::MessageLog::entryAdded,
                         [this](const QString& entry) { entries << entry; });
        terminal = std::make_unique<testSupport::FakeTerminal>(m_address);
    }
    void TearDown() override
    {
        form.reset();
        terminal.reset();
    }

    // Puts the window into the connected state without a request.
    void markConnected() { form->topGroup().ui.connect->setText(QStringLiteral("已连接")); }
    void click(QPushButton* button) { button->click(); }
    FakeDialogs& dialogs() { return *dialogs_; }
    std::string lastBody() { return terminal->waitForRequest().body; }

    std::unique_ptr<faceTool::TForm1> form;
    std::unique_ptr<testSupport::FakeTerminal> terminal;
    QStringList entries;
    FakeDialogs* dialogs_ = nullptr;

private:
    const char* m_address;
};

// A window test that runs in a fresh temporary working directory, where the window writes
// its files (base64.txt) and the test keeps the pictures it offers.
class ScratchDirWindowTest : public WindowTest {
protected:
    using WindowTest::WindowTest;

    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    void TearDown() override
    {
        QDir::setCurrent(m_previousDir);
        WindowTest::TearDown();
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A JPEG picture of the given size in the scratch directory; its path.
    QString jpeg(const QString& name, int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        const QString file = path(name);
        EXPECT_TRUE(image.save(file, "JPEG"));
        return file;
    }

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
};

// A window whose two receivers listen on the given free ports (never 8888/9999) once
// startServers() is called, and are stopped before the window goes.
class ServersWindowTest : public ScratchDirWindowTest {
protected:
    ServersWindowTest(const char* terminal, quint16 receiverPort, quint16 heartPort)
        : ScratchDirWindowTest(terminal), m_receiverPort(receiverPort), m_heartPort(heartPort)
    {
    }

    void SetUp() override
    {
        ScratchDirWindowTest::SetUp();
        form->callbackReceiver().setPortForTests(m_receiverPort);
        form->heartbeatServer().setPortForTests(m_heartPort);
    }
    void TearDown() override
    {
        form->callbackReceiver().server().stop();
        form->heartbeatServer().server().stop();
        ScratchDirWindowTest::TearDown();
    }

    void startServers()
    {
        click(form->callbacksPage().ui.openCallbackListen);
        click(form->heartbeatPage().ui.openHeartModel);
        ASSERT_TRUE(form->callbackReceiver().server().listening());
        ASSERT_TRUE(form->heartbeatServer().server().listening());
    }
    // What the connection threads handed on, delivered: log entries, history rows, queued
    // signals.
    void settle()
    {
        EXPECT_TRUE(form->callbackReceiver().server().waitForIdle(std::chrono::seconds(10)));
        EXPECT_TRUE(form->heartbeatServer().server().waitForIdle(std::chrono::seconds(10)));
        EXPECT_TRUE(form->history().recorder().waitUntilWritten(std::chrono::seconds(10)));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        form->log().flush();
        form->history().flush();
    }

private:
    quint16 m_receiverPort;
    quint16 m_heartPort;
};

} // namespace faceToolTest
