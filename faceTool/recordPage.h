#pragma once

// What the two record pages ("设备配置" and "识别模式") share: the lines around a write's reply,
// the record rules' view of the page's controls, and how their controls are made.
#include <QLineEdit>
#include <QString>
#include <QStringList>

#include <cstddef>

#include "commandTool/recordRules.h"
#include "faceTool/dropDown.h"

class QGridLayout;
class QGroupBox;
class QPushButton;
class QWidget;

namespace faceTool {

namespace detail {

inline const QString kSeparator = QStringLiteral("-----------------------------返回结果------------------");
inline const QString kSent = QStringLiteral("发送数据:");

// The page's controls as the record rules take them: each control of `controls` (a record
// member's key with either a list or a text box of the page) under its key.
template <class Ui, class Control, std::size_t N>
commandTool::PageValues pageValues(const Ui& ui, const Control (&controls)[N])
{
    commandTool::PageValues page;
    for (const Control& c : controls) {
        const QString key = QString::fromLatin1(c.key);
        if (c.list)
            page.items.insert(key, (ui.*c.list)->itemIndex());
        else
            page.texts.insert(key, (ui.*c.box)->text());
    }
    return page;
}

// Sets the controls a read set, and only those.
template <class Ui, class Control, std::size_t N>
void showValues(Ui& ui, const Control (&controls)[N], const commandTool::PageValues& read)
{
    for (const Control& c : controls) {
        const QString key = QString::fromLatin1(c.key);
        if (c.list) {
            if (const auto item = read.items.constFind(key); item != read.items.cend())
                (ui.*c.list)->setItemIndex(*item);
        } else if (const auto text = read.texts.constFind(key); text != read.texts.cend()) {
            (ui.*c.box)->setText(*text);
        }
    }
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
