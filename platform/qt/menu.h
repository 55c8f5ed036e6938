// Menus built from the menu resources, and a popup menu tracked for an owner
// dialog: the owner's menu-update routing runs when the popup opens, and the
// chosen command reaches the owner as a queued command.
#pragma once

#include "platform/base/win_types.h"
#include "platform/desktop/resource_template.h"

#include <QPoint>

#include <memory>

class QMenu;
class QWidget;
class CDialog;

// Builds the menu of a template; null for a null template. Each item
// carries its command id as the action's data; a popup item's action has the
// sub-menu.
std::unique_ptr<QMenu> LoadMenuResource(const kv::MenuTemplate* t, QWidget* parent = nullptr);

// The sub-menu at this position, or null.
QMenu* GetSubMenu(QMenu* menu, int position);

// The command id of the item at this position: 0 for a separator, -1 for a
// sub-menu or a missing item.
int GetMenuItemID(QMenu* menu, int position);

// Adds a separator (id and text unused) or a string item.
inline constexpr kv::UINT MF_STRING = 0x0;
inline constexpr kv::UINT MF_SEPARATOR = 0x800;
void AppendMenu(QMenu* menu, kv::UINT flags, kv::UINT id, const char* text);

// Shows popup at pos; the owner's OnInitMenuPopup runs before it opens and the
// chosen command is posted to the owner. Returns the chosen id or 0.
int TrackPopupMenu(QMenu* popup, const QPoint& pos, CDialog* owner);
