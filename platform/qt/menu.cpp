/*
 * Builds Qt menus from menu templates and reads and extends them by position. Each action's data
 * holds its command id: -1 for a sub-menu, 0 for a separator, otherwise the item's id.
 * TrackPopupMenu ties a popup to an owner dialog for update handling and posts the chosen command.
 */
#include "platform/qt/menu.h"

#include "platform/qt/dialog.h"

#include <QAction>
#include <QMenu>

namespace {

void AddItems(QMenu* menu, std::span<const kv::MenuItemTemplate> items) {
    for (const kv::MenuItemTemplate& item : items) {
        // An item with a popup list becomes a sub-menu even when it also has an id.
        if (!item.popup.empty()) {
            QMenu* sub = menu->addMenu(QString::fromUtf8(item.text));
            sub->menuAction()->setData(-1);
            AddItems(sub, item.popup);
        } else if (item.id == 0) {
            menu->addSeparator()->setData(0);
        } else {
            menu->addAction(QString::fromUtf8(item.text))->setData(item.id);
        }
    }
}

} // namespace

std::unique_ptr<QMenu> LoadMenuResource(const kv::MenuTemplate* t, QWidget* parent) {
    if (!t)
        return nullptr;
    auto menu = std::make_unique<QMenu>(parent);
    AddItems(menu.get(), t->items);
    return menu;
}

QMenu* GetSubMenu(QMenu* menu, int position) {
    if (!menu || position < 0 || position >= menu->actions().size())
        return nullptr;
    return menu->actions().at(position)->menu();
}

int GetMenuItemID(QMenu* menu, int position) {
    if (!menu || position < 0 || position >= menu->actions().size())
        return -1;
    QAction* a = menu->actions().at(position);
    // Sub-menus are checked first so that they give -1 whatever their data holds.
    if (a->menu())
        return -1;
    if (a->isSeparator())
        return 0;
    return a->data().toInt();
}

void AppendMenu(QMenu* menu, kv::UINT flags, kv::UINT id, const char* text) {
    if (!menu)
        return;
    if (flags & MF_SEPARATOR)
        menu->addSeparator()->setData(0);
    else
        menu->addAction(QString::fromUtf8(text ? text : ""))->setData(id);
}

int TrackPopupMenu(QMenu* popup, const QPoint& pos, CDialog* owner) {
    if (!popup)
        return 0;
    QMetaObject::Connection c;
    if (owner)
        c = QObject::connect(popup, &QMenu::aboutToShow, owner,
                             [popup, owner] { owner->OnInitMenuPopup(popup, 0, kv::FALSE); });
    QAction* chosen = popup->exec(pos);
    // Disconnecting after exec means a later showing of the same popup does not call this owner
    // again.
    QObject::disconnect(c);
    // Dismissing the menu gives 0. Only positive ids are posted, so the handler runs after the
    // menu has closed.
    const int id = chosen && !chosen->menu() ? chosen->data().toInt() : 0;
    if (owner && id > 0)
        owner->PostCommand(static_cast<kv::UINT>(id));
    return id;
}
