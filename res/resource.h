// Resource and control ids of the program: dialog templates, controls, menu
// commands, strings and the icon.
#pragma once

namespace res {

inline constexpr int IDR_MAINFRAME = 128; // the application icon
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_KORVANTA_DIALOG = 102;
inline constexpr int IDR_TRAY_MENU = 129; // menu and tray icon id

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_RUN_CLIENT = 3;
inline constexpr int IDC_ACCELERATE = 1001;
inline constexpr int IDC_INTERFACE = 1006;
inline constexpr int IDC_QUIT = 1007;
inline constexpr int IDC_TOTAL_BYTES = 1012;
inline constexpr int IDC_STATUS = 1015;
inline constexpr int IDC_TYPE = 1016;
inline constexpr int IDC_TYPE_LABEL = 1017;
inline constexpr int IDC_DURATION = 1022;
inline constexpr int IDC_INTERFACE_LABEL = 1024;
inline constexpr int IDC_STATIC = -1;

inline constexpr int IDM_ABOUTBOX = 0x0010; // the system menu's About entry

inline constexpr int ID_TRAY_ABOUT = 32776;
inline constexpr int ID_RUN_AT_STARTUP = 32781;
inline constexpr int ID_AUTO_RESUME_DOWNLOADS = 32785;
inline constexpr int ID_TRAY_EXIT = 32786;
inline constexpr int ID_AUTO_RUN_CLIENT = 32790;
inline constexpr int ID_LINK_FIRST = 32792;
inline constexpr int ID_LINK_LAST = 32796;

inline constexpr unsigned WM_TRAY_NOTIFY = 0x800A; // WM_APP + 10

} // namespace res
