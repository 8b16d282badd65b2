/*
 * Draws a simple portrait from a text seed and returns it as JPEG bytes, and tests whether given
 * bytes decode as a JPEG. Two ellipses decide which pixels belong to the figure, and the seed's
 * hash picks the colours.
 */
#include "simulator/pictures.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace simulator {

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 300;

} // namespace

QByteArray makeFacePicture(const QString& seed)
{
    const int hue = static_cast<int>(qHash(seed) % 360u);
    const QRgb background = QColor::fromHsv(hue, 40, 235).rgb();
    // The hue opposite the background's, wrapped into 0 to 359: 200 gives 380 % 360 = 20.
    const QRgb figure = QColor::fromHsv((hue + 180) % 360, 120, 110).rgb();

    // Drawn pixel by pixel: QPainter's text and font machinery need a GUI application,
    // which neither the simulator nor its tests have.
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    const int cx = kWidth / 2;
    const int headY = 115;
    const int headRx = 55;
    const int headRy = 68;
    const int shoulderTop = 200;
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const double hx = double(x - cx) / headRx;
            const double hy = double(y - headY) / headRy;
            const bool head = hx * hx + hy * hy <= 1.0;
            const double sx = double(x - cx) / 115.0;
            // The ellipse is centred on y = 300, just below the last row, so its upper half alone
            // appears.
            const double sy = double(y - (shoulderTop + 100)) / 100.0;
            const bool shoulders = y >= shoulderTop && sx * sx + sy * sy <= 1.0;
            line[x] = head || shoulders ? figure : background;
        }
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

bool isJpeg(const QByteArray& bytes)
{
    // Comparing the leading bytes first spares other data, empty input included, a decoding
    // attempt.
    if (!bytes.startsWith("\xFF\xD8\xFF"))
        return false;
    QImage image;
    return image.loadFromData(bytes, "JPEG");
}

} // namespace simulator
