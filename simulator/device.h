#pragma once

// What the simulated terminal keeps in memory: its two configuration records, persons with
// their cards and faces, recognition records, network and screen settings, the password and
// the callback addresses. Device guards it with one mutex; the operations below run with
// that mutex held (through Device::with) and report in the terminal's reply shape.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

namespace simulator {

using Value = nlohmann::json;

// One reply of the terminal's interface: {"success":...,"msg":...,"data":...}.
struct Result {
    bool success = true;
    QString msg;
    Value data = "";
};

Result succeeded(const QString& msg, Value data = "");
Result failed(const QString& msg);

struct Face {
    QString faceId;
    QByteArray jpeg;
};

struct Person {
    QString id;
    QString name; // decoded text
    QString idcardNum;
    QString iDNumber;
    int facePermission = 2;
    int idCardPermission = 2;
    int faceAndCardPermission = 1;
    int iDPermission = 1;
    int passwordPermission = 1;
    qint64 createTime = 0;
    QList<Face> faces;
};

struct Record {
    qint64 id = 0;
    QString personId;
    qint64 time = 0; // milliseconds since 1970 UTC
    int model = 0;   // 0 face, 1 card + face, 2 person against ID card, 3 card, ...
    int type = 1;    // 1 passed, 2 not passed (stranger)
    int state = 0;   // the record's callback: 0 none set, 1 delivered, 2 failed
    QString path;    // where the terminal keeps the scene photo
};

struct Callbacks {
    QString heartbeat;
    int heartbeatInterval = 60; // seconds
    QString identify;
    bool identifyBase64 = true;
    QString imgReg;
    bool imgRegBase64 = true;
    QString event;
    QString qrcode;
    QString task;
    QString taskResult;
};

struct Network {
    bool dhcp = true;
    QString ip, subnetMask, gateway, dns;
};

struct Data {
    QString password;
    Value config;        // the configuration record, in the form setConfig writes it
    Value identifyModel; // the recognition-mode record
    QMap<QString, Person> persons;
    QList<Record> records;
    qint64 nextRecordId = 1;
    qint64 nextCardNumber = 3000000001;
    Callbacks callbacks;
    Network network;
    Value hardware; // antiTamper, audioVolume, lightBrightness
    int screenSaverTime = 0;
    // The screen widgets; the tool's "隐藏" buttons send 1 for a widget to hide.
    bool hideIp = false, hideDeviceKey = false, hidePeopleNum = false;
    QByteArray logo;          // JPEG; empty: none
    qint64 clockOffsetMs = 0; // set by "setTime", relative to the computer's wall clock

    int faceCount() const;
};

Value defaultConfig();
Value defaultIdentifyModel();
Data defaultData(const QString& password, bool sampleRecords);

// Sets the records back to their defaults; with everything, also forgets persons, faces,
// records, callbacks and screen settings. The password and network settings stay, so the
// operator's session goes on.
void resetData(Data& d, bool everything);

// Persons. `person` is the JSON object the tool sends (the name percent-encoded).
Result createPerson(Data& d, const Value& person, qint64 nowMs);
Result updatePerson(Data& d, const Value& person);
Result deletePerson(Data& d, const QString& id);     // "-1": every person
Result findPerson(const Data& d, const QString& id); // "-1": every person
Value personJson(const Person& p);

// Recognition records matching a person ("" or "-1": everyone), a model (-1: all) and a
// closed time span; std::nullopt bounds are open.
QList<Record> findRecords(const Data& d, const QString& personId, int model, std::optional<qint64> from,
                          std::optional<qint64> to);
Value recordJson(const Record& r);
void addRecord(Data& d, Record r);

class Device {
public:
    explicit Device(Data data) : m_data(std::move(data)) {}

    template <class F> auto with(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_data);
    }

private:
    std::mutex m_mutex;
    Data m_data;
};

} // namespace simulator
