// The input side of the terminal the picture is drawn on. While the picture
// is shown, keys typed at the terminal must not be echoed into it: echo and
// canonical input are turned off (signal keys keep working), and the modes
// the terminal had are put back at the end, on an ending signal and before
// the process stops. What was typed meanwhile stays queued for the shell.
//
// The saved modes are plain data of their own (not in the host), because the
// signal handlers put them back; every routine here is async-signal-safe.
#pragma once

namespace platform::process {

// Turns echo and canonical input off on the terminal `fd` is open on, when
// this process is that terminal's foreground job (a job in the background
// leaves the terminal to the shell); the modes it had are kept. True when
// the modes were taken.
bool QuietTerminalInput(int fd);

// Puts the kept modes back, without discarding what was typed; nothing
// when they are not taken. Never stops the process (a restore made from the
// background would otherwise be stopped by SIGTTOU).
void RestoreTerminalInput();

// Takes the modes again after the process was continued (the terminal as
// it was kept at the first take), when this process is the foreground job
// again; nothing after GiveTerminalInputBack() or before any take.
void QuietTerminalInputAgain();

// The end of the picture: the modes put back, and not taken again.
void GiveTerminalInputBack();

// Whether the modes are taken now.
bool TerminalInputQuieted();

}  // namespace platform::process
