#pragma once

#include <QComboBox>

namespace faceTool {

// The one editable drop-down list of the window. Typed text never becomes an item; the item
// index is that of the item whose text equals the entry text, else -1. Setting an index outside
// the items leaves no item selected and an empty entry field.
class DropDown : public QComboBox {
    Q_OBJECT
public:
    DropDown(const QString& objectName, const QStringList& items, int index, QWidget* parent = nullptr);
    int itemIndex() const;
    void setItemIndex(int index);
    // Wide enough for every item to read whole in the entry (in the font it is shown in), unless
    // a minimum contents length was set: then the open list shows the long ones.
    QSize minimumSizeHint() const override;
};

} // namespace faceTool
