#include "faceTool/widgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace faceTool {

QLineEdit* makeEdit(const QString& objectName, const QString& text)
{
    auto* edit = new QLineEdit(text);
    edit->setObjectName(objectName);
    return edit;
}

QPushButton* makeButton(const QString& objectName, const QString& caption)
{
    auto* button = new QPushButton(caption);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    return button;
}

QLabel* makeLabel(const QString& text, const QString& objectName)
{
    auto* label = new QLabel(text);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QCheckBox* makeCheck(const QString& objectName, const QString& caption, bool checked)
{
    auto* box = new QCheckBox(caption);
    box->setObjectName(objectName);
    box->setChecked(checked);
    return box;
}

QGroupBox* makeGroup(const QString& objectName, const QString& caption)
{
    auto* group = new QGroupBox(caption);
    group->setObjectName(objectName);
    return group;
}

void addLabelled(QGridLayout* grid, int row, int column, const QString& caption, QWidget* field,
                 const QString& unit)
{
    auto* label = new QLabel(caption);
    label->setBuddy(field);
    grid->addWidget(label, row, column, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(field, row, column + 1);
    if (!unit.isEmpty())
        grid->addWidget(new QLabel(unit), row, column + 2);
}

void setBold(QWidget* widget)
{
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

void setCaptionColor(QWidget* widget, const char* color)
{
    // Selected by objectName, so the colour does not spread to the widget's children.
    widget->setStyleSheet(QStringLiteral("#%1 { color: %2; }")
                              .arg(widget->objectName(), QString::fromLatin1(color)));
}

} // namespace faceTool
