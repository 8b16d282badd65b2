/*
 * Builds the widgets of the address rows as free functions that hold no state. intervalBox makes
 * the box, intervalCell puts it between its two words, and addAddressRow places the finished cell
 * in a grid; filterInterval is a separate call on the box.
 */
#include "faceTool/addressRows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "faceTool/dialogs.h"
#include "faceTool/widgets.h"

namespace faceTool::detail {

void filterInterval(QLineEdit* box, Dialogs& dialogs)
{
    filterNumberBox(
        box, dialogs,
        {.maximum = 3600, .rangeMessage = QStringLiteral("请输入1-3600整数"), .keepsBackspace = true});
}

QLabel* boldLabel(const QString& text, const QString& objectName)
{
    QLabel* label = makeLabel(text, objectName);
    setBold(label);
    return label;
}

QLineEdit* intervalBox(const QString& objectName)
{
    QLineEdit* box = makeEdit(objectName, QStringLiteral("60"));
    box->setFixedWidth(32);
    return box;
}

QHBoxLayout* intervalCell(QLineEdit* box)
{
    // The stretch at the end takes the spare width, so the words stay close to the box.
    auto* cell = new QHBoxLayout;
    cell->setSpacing(2);
    cell->addWidget(new QLabel(QStringLiteral("间隔")));
    cell->addWidget(box);
    cell->addWidget(new QLabel(QStringLiteral("秒")));
    cell->addStretch(1);
    return cell;
}

void addAddressRow(QGridLayout* grid, int row, const QString& caption, QLineEdit* address,
                   QPushButton* button, QWidget* middle, QLayout* middleLayout)
{
    // Column 2 stays empty when no middle is given; the button still goes to column 3, in line
    // with the other rows.
    addLabelled(grid, row, 0, caption, address);
    if (middle)
        grid->addWidget(middle, row, 2);
    if (middleLayout)
        grid->addLayout(middleLayout, row, 2);
    grid->addWidget(button, row, 3);
}

} // namespace faceTool::detail
