// The skin layer: initialise it for the program, load a skin file by name,
// and name the skin element that draws the program's dialogs. Results are
// reported but the program goes on whatever they are; a missing or broken
// file leaves the ordinary look.
#pragma once

#include "platform/base/win_types.h"

#include <functional>
#include <string>

namespace kv::skin {

kv::BOOL SkinInitialize(void* hInstance, const char* key);
kv::BOOL SkinLoadFile(const char* fileName);
kv::BOOL SkinSetDialogElement(const char* elementName);

// The style sheet applied to the dialogs now (empty for the ordinary look).
std::string AppliedStyleSheet();

// Observes each call (1 initialise, 3 load, 8 dialog element) with its text
// argument; tests use it to check the start-up sequence.
using CallObserver = std::function<void(int ordinal, const std::string& argument)>;
void SetCallObserver(CallObserver observer);

} // namespace kv::skin
