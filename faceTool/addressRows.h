#pragma once

// What the two address pages ("各种回调" and "心跳模式") share: their address rows, the interval
// boxes beside them and the buttons' width.
#include <QString>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace faceTool {

class Dialogs;

namespace detail {

// Buttons exactly as wide as their caption needs plus this much, so the address boxes get the room.
inline constexpr int kCaptionRoom = 24;

// An interval box holds a whole number of at most 3600 seconds while the operator types.
void filterInterval(QLineEdit* box, Dialogs& dialogs);
QLabel* boldLabel(const QString& text, const QString& objectName = QString());
QLineEdit* intervalBox(const QString& objectName);
// "间隔" box "秒" in one cell of an address row.
QHBoxLayout* intervalCell(QLineEdit* box);
// One address row: caption, address box, an optional middle cell, the "设置" button.
void addAddressRow(QGridLayout* grid, int row, const QString& caption, QLineEdit* address,
                   QPushButton* button, QWidget* middle = nullptr, QLayout* middleLayout = nullptr);

} // namespace detail

} // namespace faceTool
