// Dialog and menu templates as plain data: what the dialog layer builds
// windows and menus from. No Qt, so a layout can be checked in a unit test.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

enum class ControlKind { PushButton, CheckBox, Static, GroupBox, ComboBox };

// Style bits of the controls that the dialog layer honours.
inline constexpr std::uint32_t CS_TABSTOP = 0x1;
inline constexpr std::uint32_t CS_GROUP = 0x2;
inline constexpr std::uint32_t CS_PUSHLIKE = 0x4;     // check box drawn as a push button
inline constexpr std::uint32_t CS_LEFTTEXT = 0x8;     // text on the left of a check box
inline constexpr std::uint32_t CS_MULTILINE = 0x10;   // button text may break into lines
inline constexpr std::uint32_t CS_CENTER = 0x20;      // text centred horizontally
inline constexpr std::uint32_t CS_CENTERIMAGE = 0x40; // static text centred vertically
inline constexpr std::uint32_t CS_SUNKEN = 0x80;      // static with a sunken edge
inline constexpr std::uint32_t CS_VSCROLL = 0x100;    // combo list with a vertical scroll bar
inline constexpr std::uint32_t CS_DROPDOWN = 0x200;   // combo with an edit field

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, cx, cy; // dialog units
    std::uint32_t style;
};

// Window styles of a dialog that the dialog layer honours.
inline constexpr std::uint32_t DS_SYSMENU = 0x1;   // has a system menu (close box and menu)
inline constexpr std::uint32_t DS_CENTER = 0x2;    // centred on the desktop when shown
inline constexpr std::uint32_t DS_TOPMOST = 0x4;   // stays above other windows
inline constexpr std::uint32_t DS_APPWINDOW = 0x8; // has a taskbar button
inline constexpr std::uint32_t DS_VISIBLE = 0x10;

struct DialogTemplate {
    int id;
    const char* caption;
    int cx, cy; // dialog units
    const char* fontName;
    int pointSize;
    std::uint32_t style;
    std::span<const ControlTemplate> controls;
};

struct MenuItemTemplate {
    int id; // 0 for a separator
    const char* text;
    std::span<const MenuItemTemplate> popup; // non-empty for a sub-menu
};

struct MenuTemplate {
    int id;
    std::span<const MenuItemTemplate> items;
};

} // namespace kv
