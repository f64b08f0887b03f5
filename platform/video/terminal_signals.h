// SIGINT, SIGTERM, SIGHUP and SIGPIPE end the program with status 128 + the
// signal, after the installed signal cleanup (files half replaced are taken
// back); SIGXFSZ is ignored. SIGINT, SIGTERM and SIGHUP ignored when the
// process started (nohup, a background job of a script) stay ignored.
// While the presenter owns the terminal, the handler first gives the
// terminal back: attributes reset, cursor below the picture and shown, the
// input modes as they were (process/terminal_input.h).
// SIGTSTP gives the terminal back the same way and stops the process;
// SIGCONT quiets the terminal's input again and draws the whole picture
// anew, as last shown.
#pragma once

#include <string>
#include <string_view>

#include "platform/video/terminal_render.h"

namespace platform::presenter {

void InstallSignalHandlers();
// Whether a signal restores the terminal before the process ends.
void SetRestoreTerminalOnSignal(bool restore);

// The cursor move the handler sends after the reset (the presenter gives the
// one below the picture it last drew). Prepared ahead, so the handler does
// nothing but write(2) and _exit.
void SetSignalRestorePlacement(std::string_view cursorBytes);

// The picture as last shown and the terminal's traits, which the
// continuation draws whole on a cleared terminal, cursor hidden (the
// presenter gives them at each refresh that changed the picture); until
// the first, nothing is drawn. SignalRedrawBytes: what it would draw now.
void SetSignalRedrawPicture(const Frame& shown, const TerminalTraits& traits);
std::string SignalRedrawBytes();

// The bytes the handler writes to the terminal.
std::string SignalRestoreBytes();
// Writes them to standard output now, as the handler would (nothing is
// allocated): the way to give the terminal back when memory has run out.
void WriteSignalRestoreBytes();

// Whether the process was continued since the last call (every cell is
// then drawn again at the next refresh, in case the stop split a write).
bool TakeRedrawRequest();

}  // namespace platform::presenter
