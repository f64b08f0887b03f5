// Placeholder until the terminal presenter is written: headless.
#include "platform/video/presenter.h"

namespace platform::presenter {
void Start() {}
bool Active() { return false; }
void NoteOutput() {}
void Refresh() {}
void NoteFullClear() {}
void Beep() {}
void Stop() {}
}  // namespace platform::presenter
