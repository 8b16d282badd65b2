/*
 * Creates parentless Qt controls with their object names set and gives them the sizing, layout and
 * input rules that the window's groups share. A caller owns each returned control until a layout
 * or parent takes it over, which is when Qt becomes responsible for deleting it. The compact
 * buttons are built from the plain factory and then measured, so the caption and font must be
 * final before that step. The number filter works on live input and re-enters itself through the
 * box's change signal.
 */
#include "faceTool/widgets.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dataTool/encoders.h"
#include "faceTool/dialogs.h"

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
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter in a field
    // could then click it.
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

namespace {

class SteadyLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }
    // The minimum must be zero wide too, or a layout would refuse to shrink the label below its
    // text.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect room = contentsRect();
        painter.drawText(room, int(alignment()),
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width()));
    }
};

} // namespace

QLabel* makeSteadyLabel(const QString& objectName)
{
    auto* label = new SteadyLabel;
    label->setObjectName(objectName);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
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

QPlainTextEdit* makeViewer(const QString& objectName)
{
    auto* view = new QPlainTextEdit;
    view->setObjectName(objectName);
    view->setReadOnly(true);
    view->setUndoRedoEnabled(false);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    return view;
}

void adoptInto(QWidget* part, QWidget* parent)
{
    // QWidget::setParent also hides the part, so under a parent already on screen it needs its own
    // show().
    part->setParent(parent);
}

void layOutPage(QWidget* page, const QList<QGroupBox*>& groups)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(3, 4, 3, 4);
    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    for (QGroupBox* group : groups)
        row->addWidget(group);
    column->addLayout(row, 1);
}

void addLabelled(QGridLayout* grid, int row, int column, const QString& caption, QWidget* field,
                 const QString& unit)
{
    auto* label = new QLabel(caption);
    label->setBuddy(field);
    grid->addWidget(label, row, column, Qt::AlignRight | Qt::AlignVCenter);
    if (unit.isEmpty()) {
        grid->addWidget(field, row, column + 1);
        return;
    }
    auto* withUnit = new QHBoxLayout;
    withUnit->setSpacing(3);
    withUnit->addWidget(field);
    withUnit->addWidget(new QLabel(unit));
    // The stretch absorbs spare width, which would otherwise push the unit away from its field.
    withUnit->addStretch(1);
    grid->addLayout(withUnit, row, column + 1);
}

QPushButton* fitToCaption(QPushButton* button, const QFontMetrics& metrics, int room, CaptionFit fit)
{
    // A caption 48 pixels wide with a room of 12 gives 60. This is measured once: a later caption
    // or font change needs another call.
    const int width = metrics.horizontalAdvance(button->text()) + room;
    if (fit == CaptionFit::Exactly) {
        button->setFixedWidth(width);
    } else {
        // An explicit minimum overrides the style's minimumSizeHint in a layout, which is what
        // lets the button get narrower than the style asks.
        button->setMinimumWidth(width);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    return button;
}

QPushButton* makeCompactButton(const QString& objectName, const QString& caption, int room, CaptionFit fit)
{
    QPushButton* button = makeButton(objectName, caption);
    return fitToCaption(button, QFontMetrics(button->font()), room, fit);
}

namespace {

// The text less its last character; a surrogate pair is one character, a lone surrogate too.
QString withoutLastCharacter(const QString& text)
{
    // The text must not be empty, as back() needs a character; the size test comes first to keep
    // the second index in range.
    const bool pair =
        text.size() >= 2 && text.back().isLowSurrogate() && text[text.size() - 2].isHighSurrogate();
    return text.chopped(pair ? 2 : 1);
}

} // namespace

void filterNumberBox(QLineEdit* box, Dialogs& dialogs, const NumberFilter& filter)
{
    const QString text = box->text();
    if (!text.isEmpty()) {
        const char16_t last = text.back().unicode();
        // Compares with ASCII digits only, so a full-width digit is refused, which QChar::isDigit
        // would accept.
        const bool digit = last >= u'0' && last <= u'9';
        if (!digit && !(filter.keepsBackspace && last == u'\b')) {
            dialogs.confirm(QStringLiteral("请输入数字"), QStringLiteral("提示"), Dialogs::Icon::Information);
            // setText emits textChanged at once, so a connected filter runs again inside this
            // call: a pasted "1ab" becomes "1a", then "1", with a message each time.
            box->setText(withoutLastCharacter(text));
        } else if (digit && dataTool::requireWholeNumber(text) > filter.maximum) {
            dialogs.confirm(filter.rangeMessage, QStringLiteral("提示"), Dialogs::Icon::Information);
            // With a maximum of 100, "1000" is cut to "100", which the nested run accepts.
            box->setText(withoutLastCharacter(text));
        }
    }
    // Reads the box again because `text` still holds what stood there before any removal.
    box->setCursorPosition(int(box->text().size()));
}

void setBold(QWidget* widget)
{
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

// Set the objectName first, since the selector is built from it here; the call replaces any style
// sheet the widget already had.
void setCaptionColor(QWidget* widget, const char* color)
{
    // Selected by objectName, so the colour does not spread to the widget's children.
    widget->setStyleSheet(
        QStringLiteral("#%1 { color: %2; }").arg(widget->objectName(), QString::fromLatin1(color)));
}

} // namespace faceTool
