#include "faceTool/dropDown.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace faceTool {

DropDown::DropDown(const QString& objectName, const QStringList& items, int index, QWidget* parent)
    : QComboBox(parent)
{
    setObjectName(objectName);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Inline completion would silently turn a typed prefix into an item.
    setCompleter(nullptr);
    addItems(items);
    setItemIndex(index);
}

QSize DropDown::minimumSizeHint() const
{
    QSize size = QComboBox::minimumSizeHint();
    if (minimumContentsLength() > 0)
        return size;
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(i)));
    // The entry's own margins (2 px a side) and the caret, plus what the style keeps beside the
    // entry (frame, arrow).
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.rect = QRect(0, 0, 400, size.height());
    const QRect entry =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    size.setWidth(std::max(size.width(), widest + 5 + option.rect.width() - entry.width()));
    return size;
}

int DropDown::itemIndex() const
{
    const QString shown = currentText();
    const int current = currentIndex();
    if (current >= 0 && itemText(current) == shown)
        return current;
    // Nothing selected and nothing typed: the empty entry is not the empty first item.
    if (current < 0 && shown.isEmpty())
        return -1;
    for (int i = 0; i < count(); ++i) {
        if (itemText(i) == shown)
            return i;
    }
    return -1;
}

void DropDown::setItemIndex(int index)
{
    if (index >= 0 && index < count()) {
        setCurrentIndex(index);
        setEditText(itemText(index));
    } else {
        setCurrentIndex(-1);
        setEditText(QString());
    }
}

} // namespace faceTool
