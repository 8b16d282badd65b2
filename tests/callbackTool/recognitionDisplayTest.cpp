// What shows the latest recognition: among records handled at the same time the newest wins,
// part by part, and a photo is decoded once, at the size of its box, only while it is the
// newest one waiting.

#include "callbackTool/recognitionDisplay.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using callbackTool::RecognitionDisplay;

std::string jpegBase64(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::green);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return buffer.data().toBase64().toStdString();
}

TEST(RecognitionDisplay, NewestRecordWinsPartByPart)
{
    RecognitionDisplay display(QSize(150, 170));
    int told = 0;
    QObject::connect(&display, &RecognitionDisplay::changed, [&] { ++told; });

    const quint64 first = display.nextRecord();
    const quint64 second = display.nextRecord();
    ASSERT_LT(first, second);
    // The older record finishes last: it changes nothing the newer one set.
    display.showLabels(second, u"B"_s, u"Bob"_s, u"t2"_s);
    display.showLabels(first, u"A"_s, u"Ann"_s, u"t1"_s);
    EXPECT_EQ(told, 1); // once until the window takes it
    RecognitionDisplay::View view = display.take();
    EXPECT_EQ(view.id, u"B"_s);
    EXPECT_EQ(view.name, u"Bob"_s);
    EXPECT_EQ(view.time, u"t2"_s);
    EXPECT_FALSE(view.photo);

    // A record without a name keeps the one shown.
    display.showLabels(display.nextRecord(), u"C"_s, std::nullopt, u"t3"_s);
    EXPECT_EQ(told, 2);
    view = display.take();
    EXPECT_EQ(view.id, u"C"_s);
    EXPECT_FALSE(view.name);

    // Photos: the newest is decoded at the size that fits the box; one older than it never
    // shows; Base64 that gives no JPEG empties the box.
    const quint64 older = display.nextRecord();
    const quint64 newer = display.nextRecord();
    display.showPhoto(newer, jpegBase64(QSize(640, 480)));
    ASSERT_TRUE(display.waitUntilIdle(10s));
    display.showPhoto(older, jpegBase64(QSize(64, 64)));
    ASSERT_TRUE(display.waitUntilIdle(10s));
    view = display.take();
    ASSERT_TRUE(view.photo);
    EXPECT_EQ(view.photo->size(), QSize(150, 112));
    EXPECT_FALSE(display.take().photo);

    display.showPhoto(display.nextRecord(), "not a picture");
    ASSERT_TRUE(display.waitUntilIdle(10s));
    view = display.take();
    ASSERT_TRUE(view.photo);
    EXPECT_TRUE(view.photo->isNull());
}

} // namespace
