/*
 * Routes every message box through one replaceable presenter kept under a mutex, or to a line on
 * standard error when none is set. MessageBoxA copies the presenter out under the lock and calls
 * it after releasing the lock, so a presenter may call SetMessageBoxPresenter without deadlocking.
 */
#include "platform/desktop/message_box.h"

#include "platform/base/module_path.h"

#include <cstdio>
#include <mutex>

namespace kv {
namespace {

std::mutex g_presenterMutex;
MessageBoxPresenter g_presenter;

int PrintToStderr(const MessageBoxRequest& request) {
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return IDOK;
}

} // namespace

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard lock(g_presenterMutex);
    std::swap(g_presenter, presenter);
    return presenter;
}

int MessageBoxA(void* /*owner*/, const char* text, const char* caption, UINT type) {
    // A null text becomes empty and a null caption becomes "Error".
    MessageBoxRequest request{text ? text : "", caption ? caption : "Error", type};
    MessageBoxPresenter presenter;
    {
        std::lock_guard lock(g_presenterMutex);
        presenter = g_presenter;
    }
    return presenter ? presenter(request) : PrintToStderr(request);
}

int AfxMessageBox(const char* text, UINT type) {
    const std::string caption = ExecutableBaseName();
    return MessageBoxA(nullptr, text, caption.c_str(), type);
}

} // namespace kv
