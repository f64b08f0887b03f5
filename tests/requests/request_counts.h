// How many DOS requests the installed host has answered, of each kind, for
// the tests and fuzz targets that check what the program asks of the DOS
// layer (one read per 512-byte block, a cut and then one write per block,
// nothing opened for a refused name). The requests themselves do not count:
// the test build's linker sends their calls through counting wrappers
// (request_counts.cpp).
#pragma once

#include <cstdint>

namespace testsupport {

enum class Request { Open, Create, Read, Write, Close, GetStamp, SetStamp, Count_ };

// The requests of `request`'s kind made on the installed host. Open counts
// Open, OpenSource and OpenReplacing; Create counts Create and CreateBackup.
uint64_t RequestCount(Request request);
// Starts the installed host's counts again from 0.
void ResetRequestCounts();

}  // namespace testsupport
