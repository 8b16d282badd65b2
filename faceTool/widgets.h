#pragma once

#include <QString>
#include <QStringList>

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace faceTool {

// Small factories that give every control its objectName, caption and default in one line.
QLineEdit* makeEdit(const QString& objectName, const QString& text = QString());
QPushButton* makeButton(const QString& objectName, const QString& caption);
QLabel* makeLabel(const QString& text, const QString& objectName = QString());
QCheckBox* makeCheck(const QString& objectName, const QString& caption, bool checked);
QGroupBox* makeGroup(const QString& objectName, const QString& caption);
// A caption label on the left of `field` in row `row` of a two-or-three-column block starting
// at column `column`, with an optional unit label on its right.
void addLabelled(QGridLayout* grid, int row, int column, const QString& caption, QWidget* field,
                 const QString& unit = QString());
// Bold and coloured captions.
void setBold(QWidget* widget);
void setCaptionColor(QWidget* widget, const char* color);

} // namespace faceTool
