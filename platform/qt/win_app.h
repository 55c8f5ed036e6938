// The application object: one per process, started by main() once the Qt
// application exists. It knows the main window, which is where commands
// without another target go.
#pragma once

#include "platform/base/win_types.h"

#include <string>

class QWidget;

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual kv::BOOL InitInstance();
    // Names the registry key of the framework's own profile store; the program
    // keeps nothing there.
    void SetRegistryKey(const char* lpszRegistryKey);
    const std::string& RegistryKey() const { return m_strRegistryKey; }

    QWidget* m_pMainWnd = nullptr;

private:
    std::string m_strRegistryKey;
};

QWidget* AfxGetMainWnd();
