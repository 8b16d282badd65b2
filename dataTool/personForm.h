#pragma once

// The form lines of the person and face commands, as 创建/更新 and 创建人脸 send them: one
// home for their wire form, so that the window and the bulk import send the same bytes.

#include <QString>
#include <QStringList>

namespace dataTool {

// A person as create and update send it. Permissions: 2 on, 1 off, never anything else.
struct PersonRecord {
    QString id;
    QString name; // as typed; percent-encoded on the way out
    QString idcardNum;
    QString iDNumber;
    int facePermission = 2;
    int idCardPermission = 2;
    int faceAndCardPermission = 1;
    int iDPermission = 1;
    int passwordPermission = 1;

    bool operator==(const PersonRecord&) const = default;
};

// "person=" + the record as compact JSON, all nine members, the name percent-encoded so that
// the terminal gets it back as text whatever its own character set.
QString personLine(const PersonRecord& person);

// The five lines of a face upload: the password line as given, "personId=", "isEasyWay=" +
// true/false, "base64=" + the form-ready Base64 text, and an empty "faceId=".
QStringList faceLines(const QString& passLine, const QString& personId, bool easyWay,
                      const QString& formBase64);

} // namespace dataTool
