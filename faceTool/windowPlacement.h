#pragma once

#include <QByteArray>
#include <QMargins>
#include <QRect>

#include <optional>

namespace faceTool {

// Where the window stood, as QWidget::saveGeometry() wrote it into the settings: its place and
// size when neither maximized nor full screen, and its state.
struct WindowPlacement {
    QRect normal; // the window's inside, frame excluded
    bool maximized = false;
    bool fullScreen = false;
};

// The placement in `saved`; nullopt when it is not saveGeometry()'s form. Read here rather
// than through restoreGeometry(), which refuses a placement saved at another scale (the screen
// then reads wider or narrower) where the window should only be fitted to the screen it finds.
std::optional<WindowPlacement> readPlacement(const QByteArray& saved);

// The window's inside (`client`, whose frame adds `frame` around it) shrunk where it is larger
// and then moved the least, so that the whole window, frame included, lies within `available`.
QRect fitToScreen(const QRect& client, const QMargins& frame, const QRect& available);

} // namespace faceTool
