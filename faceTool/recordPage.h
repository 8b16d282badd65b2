#pragma once

// What the two record pages ("设备配置" and "识别模式") share: the lines around a write's reply,
// the tables that tie a record's members to the page's controls, and how their controls are made.
#include <QString>
#include <QStringList>

#include <limits>

class QGridLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace faceTool {

class DropDown;

namespace detail {

inline const QString kSeparator = QStringLiteral("-----------------------------返回结果------------------");
inline const QString kSent = QStringLiteral("发送数据:");

// A record member and the control that holds it.
template <class Ui> struct ListMember {
    const char* key;
    DropDown* Ui::*list;
};
template <class Ui> struct BoxMember {
    const char* key;
    QLineEdit* Ui::*box;
};

// A code far outside every list selects nothing rather than wrapping onto some item. Intended:
// so does 100 ("自定义" as the terminal stores it) in a plain list, as installed versions show it.
inline int itemFor(qint64 v)
{
    return v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max() ? -1 : int(v);
}

// The three groups of "设备配置" share the page's width with little to spare, hence the tight
// margins.
QGridLayout* gridIn(QGroupBox* group);
QLineEdit* numberBox(const QString& name, const QString& text);
DropDown* list(const QString& name, const QStringList& items, int index);
// The page's read and write buttons in a row of their own under its groups.
void addButtons(QWidget* page, QPushButton* read, QPushButton* write);

} // namespace detail

} // namespace faceTool
