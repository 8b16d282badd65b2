/*
 * Builds the small pieces the record pages are laid out with: a grid set into a group box, a
 * narrow number field, a drop-down list and the closing row of read and write buttons.
 */
#include "faceTool/recordPage.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "faceTool/dropDown.h"
#include "faceTool/widgets.h"

namespace faceTool::detail {

// The three groups of "设备配置" share the page's width with little to spare, hence the tight
// margins.
QGridLayout* gridIn(QGroupBox* group)
{
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(3, 2, 3, 4);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(3);
    return grid;
}

QLineEdit* numberBox(const QString& name, const QString& text)
{
    QLineEdit* box = makeEdit(name, text);
    box->setFixedWidth(48);
    return box;
}

DropDown* list(const QString& name, const QStringList& items, int index)
{
    return new DropDown(name, items, index);
}

void addButtons(QWidget* page, QPushButton* read, QPushButton* write)
{
    setBold(read);
    setBold(write);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(read);
    row->addWidget(write);
    // The cast gives null for any other kind of layout, so the page must already have a box layout
    // when this is called.
    qobject_cast<QBoxLayout*>(page->layout())->addLayout(row);
}

} // namespace faceTool::detail
