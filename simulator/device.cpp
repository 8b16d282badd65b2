/*
 * Holds the state operations of a simulated terminal: building default data, creating, changing,
 * deleting and finding persons, and storing and searching recognition records. The functions work
 * on a Data passed in by reference and take no lock, so the caller must hold the one that guards
 * it. Person commands read a JSON object into a separate Person and store it after every check has
 * passed, then answer with a Result. Records enter through addRecord, which keeps them in time
 * order, and findRecords relies on that order for its output.
 */
#include "simulator/device.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>

#include "dataTool/json.h"
#include "simulator/forms.h"

namespace simulator {

namespace json = dataTool::json;

Result succeeded(const QString& msg, Value data)
{
    return Result{true, msg, std::move(data)};
}

Result failed(const QString& msg)
{
    // The data of a refusal is the empty JSON string, the same value Result has by default, so a
    // reply carries a data member in either case.
    return Result{false, msg, ""};
}

int Data::faceCount() const
{
    // Counted afresh on each call, so code that adds or removes faces has no total to keep in
    // step.
    int count = 0;
    for (const Person& p : persons)
        count += static_cast<int>(p.faces.size());
    return count;
}

// The defaults of the tool's two pages, in the form their "配置" buttons write them, so that a
// fresh simulator reads back what an untouched window shows.
Value defaultConfig()
{
    // Each inner list is a pair that starts with a string, which makes the JSON library build an
    // object instead of an array of arrays.
    return Value{
        {"relaySwitch", 2},
        {"serialOutMode", 3},
        {"failCustomize", ""},
        {"delayTimeForCloseDoor", 500},
        {"companyName", "人脸识别系统"},
        {"isOpenRelay", 1},
        {"identifyScores", 80},
        {"ttsModStrangerType", 3},
        {"displayModType", 1},
        {"recSucWiegandContent", "{id}"},
        {"recSucSaveSpotImage", 2},
        {"recRank", 2},
        {"recFailWiegandType", 1},
        {"recFailSaveSpotImage", 2},
        {"displayModContent", ""},
        {"recStrangerType", 2},
        {"isSimilarEnable", 2},
        {"recStrangerTimesThreshold", 3},
        {"ttsModContent", ""},
        {"serialOutContent", ""},
        {"whitelist", 1},
        {"displayModStrangerContent", ""},
        {"wgInputType", 1},
        {"saveIdentifyTime", 0},
        {"multiplayerDetection", 1},
        {"ttsModStrangerContent", ""},
        {"comModType", 1},
        {"displayModStrangerType", 1},
        {"identifyDistance", 2},
        {"recSucWiegandType", 2},
        {"ttsModType", 2},
    };
}

Value defaultIdentifyModel()
{
    // The interval and the two score values are strings while the switches are integers. Code that
    // reads this record has to expect both kinds.
    return Value{
        {"regInterval", "2000"},        {"recModeQREnable", 1},           {"recModeCardIntf", 1},
        {"recModeCardFaceIntf", 1},     {"recCardFaceValue", "50"},       {"repeatRegEnable", 2},
        {"recModeCardFaceHardware", 1}, {"recModeIdcardFaceEnable", 1},   {"recModeCardEnable", 2},
        {"recModeCardFaceEnable", 1},   {"recModePasswordEnable", 2},     {"recDisplayImageMode", 1},
        {"recModeDOBEnable", 1},        {"recModeFaceEnable", 2},         {"recModeIdcardFaceIntf", 1},
        {"recDoubleValue", "60"},       {"recModeIdcardFaceHardware", 1}, {"recModeCardHardware", 1},
    };
}

namespace {

qint64 localMs(int y, int mo, int d, int h, int mi, int s)
{
    // The parts are taken as local time, so a sample shows the same wall-clock time in whatever
    // time zone the simulator runs.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toMSecsSinceEpoch();
}

// A few records inside the record query's default span (2019-01-01 to 2022-06-01), so the
// first query of a session lists something.
void addSampleRecords(Data& d)
{
    struct Sample {
        const char* personId;
        qint64 time;
        int model;
        int type;
    };
    const Sample samples[] = {
        {"10086", localMs(2021, 3, 5, 9, 15, 2), 0, 1},
        {"10086", localMs(2021, 3, 5, 18, 2, 41), 3, 1},
        {"STRANGERBABY", localMs(2021, 3, 6, 8, 47, 10), 0, 2},
        {"10086", localMs(2022, 5, 31, 12, 0, 0), 0, 1},
    };
    // The zero ID and the empty path are filled in by addRecord. On fresh data the samples get IDs
    // 1 to 4 and paths from /sdcard/spot/1.jpg on.
    for (const Sample& s : samples)
        addRecord(d, Record{0, QString::fromUtf8(s.personId), s.time, s.model, s.type, 1, QString()});
}

void applyDefaults(Data& d)
{
    // The three values are replaced, not merged, so keys that a client added to them earlier
    // disappear as well.
    d.config = defaultConfig();
    d.identifyModel = defaultIdentifyModel();
    d.hardware = Value{{"antiTamper", 1}, {"audioVolume", 50}, {"lightBrightness", 50}};
}

QString text(const Value& obj, const char* key)
{
    return json::readText(obj, key);
}

// Reads the five permissions that are present; each must be 1 (off) or 2 (on).
std::optional<QString> readPermissions(const Value& obj, Person& p)
{
    // Pairs each JSON key with the field it sets. Values are written as the loop goes, so a
    // refusal at the third key leaves the first two changed in p; callers therefore pass a Person
    // that is not yet stored.
    const std::pair<const char*, int*> permissions[] = {
        {"facePermission", &p.facePermission},
        {"idCardPermission", &p.idCardPermission},
        {"faceAndCardPermission", &p.faceAndCardPermission},
        {"iDPermission", &p.iDPermission},
        {"passwordPermission", &p.passwordPermission},
    };
    for (const auto& [key, target] : permissions) {
        // An absent key leaves the field alone: a new person keeps the default from Person, an
        // updated one keeps the stored value.
        if (!obj.contains(key))
            continue;
        const qint64 v = json::readInt(obj, key);
        if (v != 1 && v != 2)
            return QString::fromUtf8(key) + QStringLiteral(" must be 1 or 2");
        *target = static_cast<int>(v);
    }
    return std::nullopt;
}

// The members other than the ID that are present; names arrive percent-encoded.
std::optional<QString> readPerson(const Value& obj, Person& p)
{
    // The ID is not read here, so an update cannot make a person's id differ from its key in the
    // map.
    if (obj.contains("name"))
        p.name = percentDecode(text(obj, "name"));
    if (obj.contains("idcardNum"))
        p.idcardNum = text(obj, "idcardNum");
    if (obj.contains("iDNumber"))
        p.iDNumber = text(obj, "iDNumber");
    return readPermissions(obj, p);
}

} // namespace

Data defaultData(const QString& password, bool sampleRecords)
{
    Data d;
    d.password = password;
    applyDefaults(d);
    if (sampleRecords)
        addSampleRecords(d);
    return d;
}

void resetData(Data& d, bool everything)
{
    // Both kinds of reset restore the configuration, the recognition modes, the hardware values
    // and the screen saver time.
    applyDefaults(d);
    d.screenSaverTime = 0;
    if (!everything)
        return;
    // The counters for record IDs and card numbers are not rewound, so numbering goes on after a
    // full reset. The clock offset stays too.
    d.persons.clear();
    d.records.clear();
    d.callbacks = Callbacks{};
    d.hideIp = d.hideDeviceKey = d.hidePeopleNum = false;
    d.logo.clear();
}

Value personJson(const Person& p)
{
    // Faces appear as a count; their IDs and picture bytes are left out, which keeps person lists
    // small.
    return Value{
        {"id", p.id.toStdString()},
        {"name", p.name.toStdString()},
        {"idcardNum", p.idcardNum.toStdString()},
        {"iDNumber", p.iDNumber.toStdString()},
        {"facePermission", p.facePermission},
        {"idCardPermission", p.idCardPermission},
        {"faceAndCardPermission", p.faceAndCardPermission},
        {"iDPermission", p.iDPermission},
        {"passwordPermission", p.passwordPermission},
        {"faceCount", p.faces.size()},
        {"createTime", p.createTime},
    };
}

Result createPerson(Data& d, const Value& person, qint64 nowMs)
{
    if (!person.is_object())
        return failed(QStringLiteral("person is not a JSON object"));
    Person p;
    p.id = text(person, "id");
    // An empty ID asks the terminal for one, as the task server's sample person does.
    if (p.id.isEmpty())
        p.id = QUuid::createUuid().toString(QUuid::Id128);
    // An ID in use is refused before the other members are read, so creating never overwrites a
    // person.
    if (d.persons.contains(p.id))
        return failed(QStringLiteral("person %1 already exists").arg(p.id));
    if (const auto error = readPerson(person, p))
        return failed(*error);
    p.createTime = nowMs;
    d.persons.insert(p.id, p);
    return succeeded(QStringLiteral("person %1 created").arg(p.id), personJson(p));
}

Result updatePerson(Data& d, const Value& person)
{
    if (!person.is_object())
        return failed(QStringLiteral("person is not a JSON object"));
    const QString id = text(person, "id");
    const auto it = d.persons.find(id);
    if (it == d.persons.end())
        return failed(QStringLiteral("no person with ID %1").arg(id));
    // Works on a copy because readPerson may change some members before it finds a bad one. With
    // facePermission 1 and passwordPermission 5 the copy takes the 1, the 5 is refused, and the
    // stored person stays as it was.
    Person p = *it;
    if (const auto error = readPerson(person, p))
        return failed(*error);
    *it = p;
    return succeeded(QStringLiteral("person %1 updated").arg(id), personJson(p));
}

Result deletePerson(Data& d, const QString& id)
{
    // The wildcard is tested before the map is searched, and it succeeds on an empty map too, with
    // "0 persons deleted".
    if (id == u"-1") {
        const auto count = d.persons.size();
        d.persons.clear();
        return succeeded(QStringLiteral("%1 persons deleted").arg(count));
    }
    if (d.persons.remove(id) == 0)
        return failed(QStringLiteral("no person with ID %1").arg(id));
    return succeeded(QStringLiteral("person %1 deleted").arg(id));
}

Result findPerson(const Data& d, const QString& id)
{
    // The data is an array for a single person as well, so a client reads both forms of the query
    // alike. The full list comes in ID order, the order of the map's keys.
    Value list = Value::array();
    if (id == u"-1") {
        for (const Person& p : d.persons)
            list.push_back(personJson(p));
        return succeeded(QStringLiteral("%1 persons").arg(list.size()), list);
    }
    const auto it = d.persons.constFind(id);
    if (it == d.persons.constEnd())
        return failed(QStringLiteral("no person with ID %1").arg(id));
    list.push_back(personJson(*it));
    return succeeded(QStringLiteral("person found"), list);
}

QList<Record> findRecords(const Data& d, const QString& personId, int model, std::optional<qint64> from,
                          std::optional<qint64> to)
{
    const bool everyone = personId.isEmpty() || personId == u"-1";
    QList<Record> found;
    // Scans the whole list and keeps its order, so the result runs from the oldest match to the
    // newest.
    for (const Record& r : d.records) {
        if (!everyone && r.personId != personId)
            continue;
        if (model != -1 && r.model != model)
            continue;
        if ((from && r.time < *from) || (to && r.time > *to))
            continue;
        found.append(r);
    }
    return found;
}

Value recordJson(const Record& r)
{
    return Value{
        {"id", r.id},
        {"personId", r.personId.toStdString()},
        {"time", r.time},
        {"model", r.model},
        {"type", r.type},
        {"state", r.state},
        {"path", r.path.toStdString()},
    };
}

void addRecord(Data& d, Record r)
{
    // A long-running bench must not grow without bound.
    constexpr qsizetype kMaxRecords = 10000;
    // The ID passed in is overwritten, so callers need not choose one.
    r.id = d.nextRecordId++;
    if (r.path.isEmpty())
        r.path = QStringLiteral("/sdcard/spot/%1.jpg").arg(r.id);
    // Finds the first record later than the new one, so equal times keep their order of arrival.
    // With times 10, 20, 20 and 30, a new 20 goes in at index 3, just before the 30.
    const auto pos = std::upper_bound(d.records.begin(), d.records.end(), r.time,
                                      [](qint64 t, const Record& other) { return t < other.time; });
    d.records.insert(pos, r);
    // Each call adds one record, so dropping one is enough to hold the limit. The first is the
    // oldest; when the list is full, a new record older than all others is itself the one dropped.
    if (d.records.size() > kMaxRecords)
        d.records.removeFirst();
}

} // namespace simulator
