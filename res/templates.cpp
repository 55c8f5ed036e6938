/*
 * Holds the program's dialog, menu and string tables as constexpr arrays in an anonymous
 * namespace, reachable only through three lookups by id. Each dialog template points at its
 * control array, and the tray menu's top level points at the Settings submenu. That submenu takes
 * the command and text of its link rows from kLinks, so the menu and the link table cannot drift
 * apart. Each lookup is a linear scan that returns the first match: null for an unknown dialog or
 * menu, an empty text for an unknown string.
 */
#include "res/templates.h"

#include "res/links.h"
#include "res/resource.h"
#include "res/version.h"

namespace res {
namespace {

// Each control is given as id, kind, text, then left, top, width and height in dialog units, then
// style flags. The version label is joined with KORVANTA_VERSION at compile time.
constexpr ControlTemplate kAboutControls[] = {
    {IDOK, ControlKind::PushButton, "&OK", 60, 49, 50, 18, CS_TABSTOP | CS_GROUP | CS_CENTER},
    {IDC_STATIC, ControlKind::Static, "Version " KORVANTA_VERSION, 0, 14, 170, 11,
     CS_CENTER | CS_CENTERIMAGE},
};

// The Accelerate switch at 15,75 with size 65x28 covers the dialog rectangle 15,75 to 80,103,
// which is the rectangle the dialog tests map to pixels.
constexpr ControlTemplate kMainControls[] = {
    {IDC_ACCELERATE, ControlKind::CheckBox, "ACCELLERATE!", 15, 75, 65, 28,
     CS_PUSHLIKE | CS_LEFTTEXT | CS_TABSTOP},
    {IDC_RUN_CLIENT, ControlKind::PushButton, "&Run Ostrel", 165, 75, 65, 28,
     CS_MULTILINE | CS_CENTER | CS_TABSTOP},
    {IDC_QUIT, ControlKind::PushButton, "&Quit", 90, 75, 65, 28, CS_CENTER | CS_TABSTOP},
    {IDC_STATIC, ControlKind::Static, "Total Bytes", 20, 36, 40, 10, CS_CENTERIMAGE},
    {IDC_TOTAL_BYTES, ControlKind::Static, "Static", 80, 36, 150, 10, CS_SUNKEN},
    {IDC_STATUS, ControlKind::Static, "Status", 80, 25, 150, 10, CS_SUNKEN},
    {IDC_STATIC, ControlKind::Static, "Status", 20, 25, 28, 10, CS_CENTERIMAGE},
    {IDC_TYPE, ControlKind::Static, "Status", 80, 15, 150, 10, CS_SUNKEN},
    {IDC_TYPE_LABEL, ControlKind::Static, "Type", 20, 15, 28, 10, CS_CENTERIMAGE},
    {IDC_STATIC, ControlKind::GroupBox, "", 7, 6, 236, 104, 0},
    {IDC_STATIC, ControlKind::Static, "DurationAcc", 20, 47, 45, 10, CS_CENTERIMAGE},
    {IDC_DURATION, ControlKind::Static, "Static", 80, 47, 150, 10, CS_SUNKEN},
    {IDC_INTERFACE_LABEL, ControlKind::Static, "Network Interface", 20, 59, 60, 12, CS_CENTERIMAGE},
    {IDC_INTERFACE, ControlKind::ComboBox, "", 80, 59, 150, 103,
     CS_DROPDOWN | CS_VSCROLL | CS_TABSTOP},
};

constexpr DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, "Korvanta", 171, 70, "MS Shell Dlg", 8, DS_SYSMENU, kAboutControls},
    {IDD_KORVANTA_DIALOG, "Korvanta", 251, 124, "MS Shell Dlg", 8,
     DS_SYSMENU | DS_CENTER | DS_TOPMOST | DS_APPWINDOW | DS_VISIBLE, kMainControls},
};

// The rows with id 0 and no text sit between the three options, the five links and Exit. The link
// rows follow kLinks in its order.
constexpr MenuItemTemplate kSettingsItems[] = {
    {ID_AUTO_RESUME_DOWNLOADS, "&Auto Resume Downloads", {}},
    {ID_AUTO_RUN_CLIENT, "Auto&Run Ostrel", {}},
    {ID_RUN_AT_STARTUP, "Run at &Startup", {}},
    {0, "", {}},
    {static_cast<int>(kLinks[0].command), kLinks[0].menuText, {}},
    {static_cast<int>(kLinks[1].command), kLinks[1].menuText, {}},
    {static_cast<int>(kLinks[2].command), kLinks[2].menuText, {}},
    {static_cast<int>(kLinks[3].command), kLinks[3].menuText, {}},
    {static_cast<int>(kLinks[4].command), kLinks[4].menuText, {}},
    {ID_TRAY_ABOUT, "&About", {}},
    {0, "", {}},
    {ID_TRAY_EXIT, "&Exit", {}},
};

// The id -1 item opens kSettingsItems, which makes the Settings list submenu 0 of this menu.
constexpr MenuItemTemplate kTrayMenuTop[] = {
    {-1, "Settings", kSettingsItems},
    {ID_TRAY_ABOUT, "About", {}},
};

constexpr MenuTemplate kMenus[] = {
    {IDR_TRAY_MENU, kTrayMenuTop},
};

struct StringEntry {
    int id;
    const char* text;
};

constexpr StringEntry kStrings[] = {
    {IDS_ABOUTBOX, "&About Korvanta..."},
};

} // namespace

const DialogTemplate* FindDialogTemplate(int id) {
    for (const auto& d : kDialogs)
        if (d.id == id)
            return &d;
    return nullptr;
}

const MenuTemplate* FindMenuTemplate(int id) {
    for (const auto& m : kMenus)
        if (m.id == id)
            return &m;
    return nullptr;
}

// Returns an empty text instead of null, so a caller can use the result without a check.
const char* LoadStringResource(int id) {
    for (const auto& s : kStrings)
        if (s.id == id)
            return s.text;
    return "";
}

} // namespace res
