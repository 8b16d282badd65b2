// What the window remembers between runs: addresses, intervals, the reply memos, the Base64
// boxes, the last photo folder, the window's size and position, the splitter, the log's view and
// the reply rules (they load inactive). Never a password (`oldPass`, `newPass`, the person's), and
// never the task switches `startHeartBeat` and `goOn`: those start unchecked, so that no task is
// handed out before the operator chooses.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>

#include "callbackTool/replyRules.h"
#include "faceTool/TForm1.h"
#include "faceTool/callbacksPage.h"
#include "faceTool/heartbeatPage.h"
#include "faceTool/logArea.h"
#include "faceTool/messageLog.h"
#include "faceTool/session.h"
#include "faceTool/topGroup.h"
#include "faceTool/windowPlacement.h"
#include "sessionTool/sessionFolder.h"

namespace faceTool {

namespace {

constexpr int kFormat = 1; // "format" of the file this version writes

// Interval boxes take a whole number from 1 to 3600, or nothing yet.
bool intervalText(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
    return text.isEmpty() || (digits.match(text).hasMatch() && text.toInt() >= 1 && text.toInt() <= 3600);
}

} // namespace

QString TForm1::defaultSettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("DeviceTool"),
                     QStringLiteral("DeviceTool"))
        .fileName();
}

std::vector<TForm1::Remembered> TForm1::rememberedFields()
{
    std::vector<Remembered> fields;
    const auto edit = [&](const char* key, QLineEdit* box, bool interval = false) {
        fields.push_back({QString::fromLatin1(key), box, [box] { return QVariant(box->text()); },
                          [box, interval](const QVariant& v) {
                              if (v.typeId() != QMetaType::QString)
                                  return false;
                              const QString text = v.toString();
                              if (text.size() > 4096 || (interval && !intervalText(text)))
                                  return false;
                              box->setText(text);
                              box->setCursorPosition(0);
                              return true;
                          }});
    };
    const auto memo = [&](const char* key, QPlainTextEdit* box) {
        fields.push_back({QString::fromLatin1(key), box, [box] { return QVariant(box->toPlainText()); },
                          [box](const QVariant& v) {
                              if (v.typeId() != QMetaType::QString || v.toString().size() > 1 << 20)
                                  return false;
                              box->setPlainText(v.toString());
                              return true;
                          }});
    };
    const auto check = [&](const char* key, auto* box) {
        fields.push_back({QString::fromLatin1(key), box, [box] { return QVariant(box->isChecked()); },
                          [box](const QVariant& v) {
                              const QString text = v.toString();
                              if (text != u"true" && text != u"false")
                                  return false;
                              box->setChecked(text == u"true");
                              return true;
                          }});
    };
    edit("device/ip", m_topGroup->ui.ip);
    edit("callbacks/heartBeat", m_callbacksPage->ui.heartBeat);
    edit("callbacks/callBackInterval", m_callbacksPage->ui.callBackInterval, true);
    edit("callbacks/IdentifyCallBack", m_callbacksPage->ui.IdentifyCallBack);
    edit("callbacks/ImgRegCallBack", m_callbacksPage->ui.ImgRegCallBack);
    edit("callbacks/eventCallBack", m_callbacksPage->ui.eventCallBack);
    edit("callbacks/QRCodeCallback", m_callbacksPage->ui.QRCodeCallback);
    check("callbacks/IdentityBase64", m_callbacksPage->ui.IdentityBase64);
    check("callbacks/faceRegBase64", m_callbacksPage->ui.faceRegBase64);
    edit("heartbeat/deviceHeartBeat", m_heartbeatPage->ui.deviceHeartBeat);
    edit("heartbeat/intervalTwo", m_heartbeatPage->ui.intervalTwo, true);
    edit("heartbeat/TaskInterfaceAddress", m_heartbeatPage->ui.TaskInterfaceAddress);
    edit("heartbeat/taskProcessingResultsAddress", m_heartbeatPage->ui.taskProcessingResultsAddress);
    memo("heartbeat/heartBeatMemo", m_heartbeatPage->ui.heartBeatMemo);
    memo("heartbeat/interfaceAddressMemo", m_heartbeatPage->ui.interfaceAddressMemo);
    memo("heartbeat/processingResultsAddressMemo", m_heartbeatPage->ui.processingResultsAddressMemo);
    check("log/times", m_logArea->ui.logShowTimes);
    check("log/heartbeats", m_logArea->ui.logShowHeartbeats);
    check("log/recognitions", m_logArea->ui.logShowRecognitions);
    check("log/tasks", m_logArea->ui.logShowTasks);
    check("log/commands", m_logArea->ui.logShowCommands);
    fields.push_back({QStringLiteral("files/photoFolder"), nullptr,
                      [this] { return QVariant(m_session->photoFolder()); },
                      [this](const QVariant& v) {
                          if (v.typeId() != QMetaType::QString)
                              return false;
                          m_session->setPhotoFolder(v.toString());
                          return true;
                      }});
    return fields;
}

void TForm1::rememberSettingsIn(const QString& file)
{
    m_settingsFile = file;
    m_defaults.clear();
    for (const Remembered& field : rememberedFields())
        m_defaults.push_back({field.key, field.get()});

    if (QFileInfo::exists(file)) {
        QSettings settings(file, QSettings::IniFormat);
        QStringList rejected;
        const QVariant format = settings.value(QStringLiteral("format"));
        if (settings.status() != QSettings::NoError) {
            rejected << QStringLiteral("文件无法读取");
        } else if (format.toString() != QString::number(kFormat)) {
            rejected << QStringLiteral("不是本工具的设置文件");
        } else {
            for (const Remembered& field : rememberedFields()) {
                const QVariant value = settings.value(field.key);
                if (value.isValid() && !field.set(value))
                    rejected << field.key;
            }
            m_devicesPage->devices().load(settings);
            m_replyRules->load(settings); // every rule inactive
            const QVariant geometry = settings.value(QStringLiteral("window/geometry"));
            if (geometry.isValid()) {
                if (const std::optional<WindowPlacement> placement = readPlacement(geometry.toByteArray()))
                    placeWindow(*placement);
                else
                    rejected << QStringLiteral("window/geometry");
            }
            const QVariant split = settings.value(QStringLiteral("window/splitter"));
            if (split.isValid() && !ui.pagesAndLog->restoreState(split.toByteArray()))
                rejected << QStringLiteral("window/splitter");
            else if (split.isValid())
                m_splitterPlaced = true;
        }
        if (!rejected.isEmpty()) {
            // A file that is not ours as a whole is left for the operator to look at.
            if (rejected.size() == 1 && !rejected.front().contains(QLatin1Char('/'))) {
                for (const auto& [key, value] : m_defaults) {
                    for (const Remembered& field : rememberedFields())
                        if (field.key == key)
                            field.set(value);
                }
                QFile::remove(file + QStringLiteral(".bad"));
                QFile::rename(file, file + QStringLiteral(".bad"));
                m_session->log().append(
                    note(QStringLiteral("设置文件无法使用（%1），已使用默认设置；原文件改名为 %2")
                             .arg(rejected.front(), file + QStringLiteral(".bad"))));
            } else {
                m_session->log().append(note(QStringLiteral("设置文件中有无法使用的值，已用默认值代替：") +
                                             rejected.join(QStringLiteral("、"))));
            }
        }
    }

    // Saved a moment after each change, and when the window closes.
    m_saveSettings = new QTimer(this);
    m_saveSettings->setSingleShot(true);
    m_saveSettings->setInterval(500);
    QObject::connect(m_saveSettings, &QTimer::timeout, this, &TForm1::saveSettings);
    const auto later = [this] { m_saveSettings->start(); };
    for (const Remembered& field : rememberedFields()) {
        if (auto* box = qobject_cast<QLineEdit*>(field.source))
            QObject::connect(box, &QLineEdit::textChanged, this, later);
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(field.source))
            QObject::connect(memo, &QPlainTextEdit::textChanged, this, later);
        else if (auto* check = qobject_cast<QCheckBox*>(field.source))
            QObject::connect(check, &QCheckBox::toggled, this, later);
        else if (auto* action = qobject_cast<QAction*>(field.source))
            QObject::connect(action, &QAction::toggled, this, later);
    }
    QObject::connect(ui.pagesAndLog, &QSplitter::splitterMoved, this, later);
    QObject::connect(m_session, &Session::photoFolderChanged, this, later);
    QObject::connect(&m_devicesPage->devices(), &fleetTool::DeviceList::keptChanged, this, later);
    // Queued: a rule that takes its last request changes on a connection thread.
    QObject::connect(m_replyRules.get(), &callbackTool::ReplyRules::changed, this, later,
                     Qt::QueuedConnection);
}

void TForm1::placeWindow(const WindowPlacement& placement)
{
    // Saved at another scale or on a larger screen, it is fitted to the screen it finds when
    // shown, as on every show: no note, the file is sound.
    setGeometry(placement.normal);
    if (placement.fullScreen)
        setWindowState(windowState() | Qt::WindowFullScreen);
    else if (placement.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TForm1::saveSettings()
{
    if (m_settingsFile.isEmpty())
        return;
    // The tool's own config folder (or one it makes) is private, as the session folders are:
    // another user must not be able to replace the file in it. A folder given that exists
    // already is the operator's and keeps its mode.
    const QString folder = QFileInfo(m_settingsFile).absolutePath();
    if (folder == QFileInfo(defaultSettingsFile()).absolutePath() || !QFileInfo::exists(folder)) {
        QString error;
        if (!sessionTool::makePrivateFolderPath(folder, &error))
            qWarning("settings folder: %s", qUtf8Printable(error));
    }
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.clear();
    settings.setValue(QStringLiteral("format"), kFormat);
    for (const Remembered& field : rememberedFields())
        settings.setValue(field.key, field.get());
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("window/splitter"), ui.pagesAndLog->saveState());
    m_devicesPage->devices().save(settings);
    m_replyRules->save(settings);
    settings.sync();
    // The settings are the operator's own: no one else needs to read them.
    QFile::setPermissions(m_settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TForm1::restoreDefaultsClick()
{
    if (!m_dialogs->confirm(
            QStringLiteral("恢复默认设置？设备IP、回调地址、间隔、应答内容和日志显示将回到初始值。"),
            QStringLiteral("恢复默认设置"), Dialogs::Icon::Warning))
        return;
    const auto fields = rememberedFields();
    for (const auto& [key, value] : m_defaults) {
        for (const Remembered& field : fields)
            if (field.key == key)
                field.set(value);
    }
    if (m_defaults.empty()) {
        // Not remembering (no settings file): the defaults are what the window was built with.
        return;
    }
    resize(885, 678);
    move(0, 0);
    if (isVisible())
        fitIntoScreen();
    // The splitter as at a first start: the pages their minimum, the log the rest.
    if (isVisible())
        m_splitterPlaced = false;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_splitterPlaced)
                return;
            placeSplitter();
            saveSettings();
        },
        Qt::QueuedConnection);
    saveSettings();
    showMessage(QStringLiteral("已恢复默认设置"));
}

} // namespace faceTool
