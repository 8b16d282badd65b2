/*
 * Turns a person record into one form line holding JSON, and a photo upload into five plain lines;
 * neither function checks its input.
 */
#include "dataTool/personForm.h"

#include "dataTool/encoders.h"
#include "dataTool/json.h"

namespace dataTool {

QString personLine(const PersonRecord& p)
{
    // The order of these assignments never reaches the wire: json::write sorts members by keyHash,
    // so only the set of keys decides it.
    json::Value person = json::Value::object();
    person["id"] = p.id.toStdString();
    person["name"] = percentEncodeUtf8(p.name).toStdString();
    person["idcardNum"] = p.idcardNum.toStdString();
    person["iDNumber"] = p.iDNumber.toStdString();
    person["facePermission"] = p.facePermission;
    person["idCardPermission"] = p.idCardPermission;
    person["faceAndCardPermission"] = p.faceAndCardPermission;
    person["iDPermission"] = p.iDPermission;
    person["passwordPermission"] = p.passwordPermission;
    return QStringLiteral("person=") + json::write(person);
}

QStringList faceLines(const QString& passLine, const QString& personId, bool easyWay,
                      const QString& formBase64)
{
    // Values are joined unescaped, so formBase64 must arrive form-ready: form decoding turns a raw
    // '+' into a space.
    return {
        passLine,
        QStringLiteral("personId=") + personId,
        QStringLiteral("isEasyWay=") + (easyWay ? QStringLiteral("true") : QStringLiteral("false")),
        QStringLiteral("base64=") + formBase64,
        QStringLiteral("faceId="),
    };
}

} // namespace dataTool
