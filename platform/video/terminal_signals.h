// SIGINT, SIGTERM, SIGHUP and SIGPIPE end the program with status 128 + the
// signal, after the installed signal cleanup (files half replaced are taken
// back); SIGXFSZ is ignored.
// While the presenter owns the terminal, the handler first gives the
// terminal back: attributes reset, cursor below the picture and shown.
#pragma once

#include <string_view>

namespace platform::presenter {

void InstallSignalHandlers();
// Whether a signal restores the terminal before the process ends.
void SetRestoreTerminalOnSignal(bool restore);

// The bytes the handler writes to the terminal (fixed, so the handler does
// nothing but write(2) and _exit).
std::string_view SignalRestoreBytes();

}  // namespace platform::presenter
