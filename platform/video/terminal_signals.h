// SIGINT, SIGTERM, SIGHUP and SIGPIPE end the program with status 128 + the
// signal, after the installed signal cleanup (files half replaced are taken
// back); SIGXFSZ is ignored.
// While the presenter owns the terminal, the handler first gives the
// terminal back: attributes reset, cursor below the picture and shown, the
// input modes as they were (process/terminal_input.h).
// SIGTSTP gives the terminal back the same way and stops the process;
// SIGCONT quiets the terminal's input again and asks the presenter to draw
// the whole picture anew.
#pragma once

#include <string>
#include <string_view>

namespace platform::presenter {

void InstallSignalHandlers();
// Whether a signal restores the terminal before the process ends.
void SetRestoreTerminalOnSignal(bool restore);

// The cursor move the handler sends after the reset (the presenter gives the
// one below the picture it last drew). Prepared ahead, so the handler does
// nothing but write(2) and _exit.
void SetSignalRestorePlacement(std::string_view cursorBytes);

// The bytes the handler writes to the terminal.
std::string SignalRestoreBytes();
// Writes them to standard output now, as the handler would (nothing is
// allocated): the way to give the terminal back when memory has run out.
void WriteSignalRestoreBytes();

// Whether the process was continued since the last call (the picture must
// then be drawn again whole).
bool TakeRedrawRequest();

}  // namespace platform::presenter
