// A little memory put aside at the start and given back when memory runs
// out, so that ending the run (the error shown, the files closed, the
// terminal given back, the line on standard error) finds room to work in.
#pragma once

namespace cleanup {

void ReserveMemoryForTheEnd();
void ReleaseMemoryForTheEnd();
// False when not even the reserve could be had: the run cannot start.
bool MemoryForTheEndReserved();

}  // namespace cleanup
