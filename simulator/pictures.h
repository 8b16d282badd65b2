#pragma once

// The pictures a terminal without a camera can offer: a generated face for "face/takeImg"
// and for recognitions of persons without a registered photo.

#include <QByteArray>
#include <QString>

namespace simulator {

// A JPEG head-and-shoulders picture whose colours follow the seed (a person ID), so that two
// persons' pictures can be told apart.
QByteArray makeFacePicture(const QString& seed);

// True when the bytes are a JPEG picture that decodes.
bool isJpeg(const QByteArray& bytes);

} // namespace simulator
