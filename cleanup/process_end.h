// The program as a process: runs it on the installed host and gives the
// exit status its program end chose, once the terminal, standard output and
// standard error have been brought up to date.
#pragma once

namespace cleanup {

int RunToExitStatus();

// What follows the program end in the process: the terminal given back,
// standard output flushed (a failed write turns the status into 1, with its
// line), and the line on standard error written, below the picture. Gives
// the exit status.
int FinishProcess(int programStatus);

}  // namespace cleanup
