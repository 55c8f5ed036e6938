// The program's dialog templates, its menu and its string table, as data in the
// dialog layer's template types.
#pragma once

#include "platform/desktop/resource_template.h"

namespace res {

// The template types, under the names the program uses.
using kv::ControlKind;
using kv::ControlTemplate;
using kv::CS_CENTER;
using kv::CS_CENTERIMAGE;
using kv::CS_DROPDOWN;
using kv::CS_GROUP;
using kv::CS_LEFTTEXT;
using kv::CS_MULTILINE;
using kv::CS_PUSHLIKE;
using kv::CS_SUNKEN;
using kv::CS_TABSTOP;
using kv::CS_VSCROLL;
using kv::DialogTemplate;
using kv::DS_APPWINDOW;
using kv::DS_CENTER;
using kv::DS_SYSMENU;
using kv::DS_TOPMOST;
using kv::DS_VISIBLE;
using kv::MenuItemTemplate;
using kv::MenuTemplate;

// The template with this id, or null.
const DialogTemplate* FindDialogTemplate(int id);
// The menu with this id, or null.
const MenuTemplate* FindMenuTemplate(int id);
// The string with this id, or an empty text when the table has none.
const char* LoadStringResource(int id);

} // namespace res
