// Keyboard use of the window: Enter in the address and password boxes connects, Enter on a
// button presses it, and Tab runs through the window group by group, each in reading order.
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

#include "faceTool/TForm1.h"
#include "faceTool/logArea.h"
#include "faceTool/topGroup.h"

namespace faceTool {

namespace {

bool takesTab(const QWidget* widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) != 0 && !widget->isWindow() &&
           !qobject_cast<const QTabBar*>(widget);
}

// The controls in `area` that Tab reaches, in reading order: rows from the top (controls whose
// middles are within a few pixels of each other form one row), each from the left.
std::vector<QWidget*> readingOrder(QWidget* area, const std::vector<QWidget*>& skip)
{
    struct Place {
        QWidget* widget;
        QRect rect;
    };
    std::vector<Place> places;
    for (QWidget* child : area->findChildren<QWidget*>()) {
        if (!takesTab(child) || child->isHidden() ||
            std::any_of(skip.begin(), skip.end(),
                        [child](QWidget* s) { return s == child || s->isAncestorOf(child); }))
            continue;
        // Inside a control of its own (a spin box's editor, a list's entry field): that control.
        bool inner = false;
        for (QWidget* up = child->parentWidget(); up && up != area; up = up->parentWidget())
            inner = inner || takesTab(up);
        if (inner)
            continue;
        places.push_back({child, QRect(child->mapTo(area, QPoint(0, 0)), child->size())});
    }
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.rect.center().y() < b.rect.center().y();
    });
    std::vector<QWidget*> order;
    for (std::size_t row = 0; row < places.size();) {
        std::size_t end = row + 1;
        while (end < places.size() && places[end].rect.center().y() - places[row].rect.center().y() <= 8)
            ++end;
        std::stable_sort(places.begin() + std::ptrdiff_t(row), places.begin() + std::ptrdiff_t(end),
                         [](const Place& a, const Place& b) { return a.rect.x() < b.rect.x(); });
        for (std::size_t i = row; i < end; ++i)
            order.push_back(places[i].widget);
        row = end;
    }
    return order;
}

// Enter and Return press the focused push button, as Space does, in the window and every dialog
// of it; the button's own handler runs. A text box keeps its Enter: only a button's key is taken.
class EnterPressesButtons : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!button || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // A key held down presses once: a request is never sent again by the key's repeat.
        if (button->isEnabled() && !key->isAutoRepeat())
            button->click();
        return true;
    }
};

} // namespace

void TForm1::setUpKeyboard()
{
    QApplication::instance()->installEventFilter(new EnterPressesButtons(this));

    // Enter connects, but only while not connected: the same button then disconnects.
    const TopGroup::Ui& top = m_topGroup->ui;
    for (QLineEdit* box : {top.ip, top.oldPass}) {
        QObject::connect(box, &QLineEdit::returnPressed, this, [connect = top.connect] {
            if (connect->text() == QStringLiteral("连接设备"))
                connect->click();
        });
    }

    // Every layout worked out top-down, so that each control's place is known.
    if (centralWidget()->layout())
        centralWidget()->layout()->activate();
    for (QWidget* widget : centralWidget()->findChildren<QWidget*>()) {
        if (widget->layout())
            widget->layout()->activate();
    }

    // The groups in reading order: the top group's left column, then its groups; the page tabs
    // and each page's groups; the log's tools and the log.
    std::vector<QWidget*> chain;
    const auto add = [&chain](const std::vector<QWidget*>& widgets) {
        chain.insert(chain.end(), widgets.begin(), widgets.end());
    };
    const std::vector<QWidget*> groups{top.networkGroup, top.devContrl, top.screenGroup, top.infoGroup};
    // The left column as the operator fills it: address, password, connect, then the new password.
    add({top.ip, top.oldPass, top.connect, top.newPass, top.setPass});
    for (QWidget* group : groups)
        add(readingOrder(group, {}));
    chain.push_back(ui.deviceCfg->tabBar());
    add(readingOrder(ui.deviceCfg->cornerWidget(Qt::TopRightCorner), {}));
    // Each page group by group (from the left), then what stands outside its groups.
    for (int i = 0; i < ui.deviceCfg->count(); ++i) {
        QWidget* page = ui.deviceCfg->widget(i);
        std::vector<QWidget*> pageGroups;
        for (QGroupBox* group : page->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
            pageGroups.push_back(group);
        std::stable_sort(pageGroups.begin(), pageGroups.end(),
                         [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        for (QWidget* group : pageGroups)
            add(readingOrder(group, {}));
        add(readingOrder(page, pageGroups));
    }
    add(readingOrder(m_logArea, {}));
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

} // namespace faceTool
