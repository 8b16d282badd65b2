/*
 * Reads the bytes of a saved window geometry back into a place and a state, and fits a window's
 * rectangle to a screen. readPlacement() gives nullopt for a foreign or truncated blob;
 * fitToScreen() is plain arithmetic. They share no state, and `normal` excludes the frame just as
 * `client` does, so the one can be passed as the other.
 */
#include "faceTool/windowPlacement.h"

#include <QDataStream>

#include <algorithm>

namespace faceTool {

std::optional<WindowPlacement> readPlacement(const QByteArray& saved)
{
    // saveGeometry()'s form: a magic number and a version; the frame's rectangle, the normal
    // one, the screen's number, maximized, full screen; from version 2 the screen's width, from
    // version 3 the window's rectangle as it was.
    constexpr quint32 kMagic = 0x1D9D0CB;
    QDataStream stream(saved);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    stream >> magic >> major >> minor;
    if (magic != kMagic || major < 1 || major > 3)
        return std::nullopt;
    QRect frame, normal, current;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    qint32 screenWidth = 0;
    stream >> frame >> normal >> screen >> maximized >> fullScreen;
    if (major >= 2)
        stream >> screenWidth;
    if (major >= 3)
        stream >> current;
    // One test after the reads is enough: QDataStream keeps its first error, so a blob that ends
    // early is caught here.
    if (stream.status() != QDataStream::Ok)
        return std::nullopt;
    WindowPlacement placement;
    // Before version 3 `current` is still a null rectangle, so an unusable normal one then ends in
    // nullopt.
    placement.normal = normal.isValid() && !normal.isEmpty() ? normal : current;
    if (!placement.normal.isValid() || placement.normal.isEmpty())
        return std::nullopt;
    placement.maximized = maximized != 0;
    placement.fullScreen = fullScreen != 0;
    return placement;
}

QRect fitToScreen(const QRect& client, const QMargins& frame, const QRect& available)
{
    const QSize room(std::max(1, available.width() - frame.left() - frame.right()),
                     std::max(1, available.height() - frame.top() - frame.bottom()));
    const QSize size = client.size().boundedTo(room);
    QRect whole(client.topLeft() - QPoint(frame.left(), frame.top()), size.grownBy(frame));
    // Right and bottom come first, so left and top win if the frame alone outgrows the screen.
    // QRect's right() is left + width - 1: with 0 to 1919 available, a whole 816 wide at 1492 ends
    // at 2307 and is moved to start at 1104.
    if (whole.right() > available.right())
        whole.moveRight(available.right());
    if (whole.bottom() > available.bottom())
        whole.moveBottom(available.bottom());
    if (whole.left() < available.left())
        whole.moveLeft(available.left());
    if (whole.top() < available.top())
        whole.moveTop(available.top());
    return {whole.topLeft() + QPoint(frame.left(), frame.top()), size};
}

} // namespace faceTool
