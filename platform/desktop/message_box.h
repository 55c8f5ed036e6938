// One seam for every message the program shows. The desktop program installs a
// presenter that opens a Qt message box; tests install one that records; with
// none installed (the command-line tools) the message goes to standard error.
#pragma once

#include "platform/base/win_types.h"

#include <functional>
#include <string>

namespace kv {

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    UINT type = MB_OK;
};

// Returns the button id the user chose (IDOK for a plain box).
using MessageBoxPresenter = std::function<int(const MessageBoxRequest&)>;

// Installs a presenter and returns the previous one (empty when none was set).
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// A message box with an explicit caption; the owner is not used on Linux.
int MessageBoxA(void* owner, const char* text, const char* caption, UINT type);

// The main window's message box: the caption is the executable's base name.
int AfxMessageBox(const char* text, UINT type = MB_OK);

} // namespace kv
