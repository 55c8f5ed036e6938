// Shows the program's messages in Qt message boxes.
#pragma once

namespace kv {
void InstallQtMessageBoxPresenter();
}
