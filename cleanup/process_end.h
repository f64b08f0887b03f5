// The program as a process: runs it on the installed host and gives the
// exit status its program end chose, once the terminal and standard output
// have been brought up to date.
#pragma once

namespace cleanup {

int RunToExitStatus();

}  // namespace cleanup
