#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QCheckBox;
class QFontMetrics;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace faceTool {

class Dialogs;

// Small factories that give every control its objectName, caption and default in one line.
QLineEdit* makeEdit(const QString& objectName, const QString& text = QString());
QPushButton* makeButton(const QString& objectName, const QString& caption);
QLabel* makeLabel(const QString& text, const QString& objectName = QString());
QCheckBox* makeCheck(const QString& objectName, const QString& caption, bool checked);
QGroupBox* makeGroup(const QString& objectName, const QString& caption);
// A read-only text view of lines that are not wrapped (an exchange, a body).
QPlainTextEdit* makeViewer(const QString& objectName);
// A part of the window (a page, the top group, the log area) is made as a window of its own, so
// that until the window's layout places it, it has a window's default size, as the parts have
// always had (the first Tab order reads their places); then it goes into `parent` at once, so that
// it builds in the window's font.
void adoptInto(QWidget* part, QWidget* parent);
// A page of the window: its groups side by side, filling it.
void layOutPage(QWidget* page, const QList<QGroupBox*>& groups);
// A one-line label whose text never sets its width, so that a changing text moves no other
// control: shown cut in the middle ("…") when the room is short; text() stays whole.
QLabel* makeSteadyLabel(const QString& objectName);
// A caption label on the left of `field` in row `row` of a two-column block starting at column
// `column`; a unit, where given, stands right after the field in the field's column.
void addLabelled(QGridLayout* grid, int row, int column, const QString& caption, QWidget* field,
                 const QString& unit = QString());

// Buttons that shrink to their caption, where the style would ask for 80 pixels or more: the
// caption's width in `metrics` plus `room` pixels, as a minimum (the button keeps its height) or
// as the exact width.
enum class CaptionFit { AtLeast, Exactly };
QPushButton* fitToCaption(QPushButton* button, const QFontMetrics& metrics, int room,
                          CaptionFit fit = CaptionFit::AtLeast);
// makeButton, then fitToCaption measured in the button's own font.
QPushButton* makeCompactButton(const QString& objectName, const QString& caption, int room,
                               CaptionFit fit = CaptionFit::AtLeast);

// Holds a number box to a whole number up to `maximum` while the operator types; connected to
// the box's textChanged. Only the last character is judged: a non-digit ("请输入数字") or a digit
// that takes the number over `maximum` (`rangeMessage`) is removed after a "提示" box. Removing
// it changes the text again, which runs the filter once more on the shorter text. A surrogate
// pair counts as one character; a lone surrogate is one character of its own. The caret ends
// at the end of the text.
struct NumberFilter {
    int maximum;
    QString rangeMessage;
    // Intended for the interval boxes: a Backspace character (only a paste can bring one) is let
    // stand, as those boxes have always done; sending then names the text as no number.
    bool keepsBackspace = false;
};
void filterNumberBox(QLineEdit* box, Dialogs& dialogs, const NumberFilter& filter);
// Bold and coloured captions.
void setBold(QWidget* widget);
void setCaptionColor(QWidget* widget, const char* color);

} // namespace faceTool
