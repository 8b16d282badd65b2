#include "faceTool/dropDown.h"

#include <QLineEdit>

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
