// Installing the host, and the accessors through which each layer reaches
// its own share of the installed host without knowing the host: the layers
// declare them (dos_state_access.h, video_state_access.h,
// process_io_access.h, and Env() in host_fs.h), the host defines them here.
#include "platform/host/host.h"

#include "platform/dos/buffered_file.h"
#include "platform/dos/dos_state_access.h"
#include "platform/dos/host_fs.h"
#include "platform/process/connect_to_process.h"
#include "platform/process/process_io_access.h"
#include "platform/video/video_state_access.h"

namespace platform {

namespace dos::state_access {
Pieces installed;
}
namespace video::state_access {
Display* installed = nullptr;
}
namespace presenter::state_access {
Terminal* terminal = nullptr;
PresenterState* session = nullptr;
}  // namespace presenter::state_access
namespace process::state_access {
ProcessIo* installed = nullptr;
}

namespace {

// Points every layer's accessor at its share of `host` (nullptr: none).
void ReachLayersOf(Host* host) {
  dos::state_access::installed = host == nullptr ? dos::state_access::Pieces{}
                                                 : dos::state_access::Pieces{
                                                       .whole = &host->dos,
                                                       .handles = &host->dos.handles,
                                                       .extendedError = &host->dos.extendedError,
                                                       .criticalErrorHandler = &host->dos.criticalErrorHandler,
                                                       .deviceFailure = &host->dos.deviceFailure,
                                                       .listingFoundIgnoringCase = &host->dos.listingFoundIgnoringCase,
                                                       .temporaries = &host->dos.temporaries,
                                                       .sweptDirectories = &host->dos.sweptDirectories,
                                                       .transaction = &host->dos.transaction,
                                                       .transactionsBegun = &host->dos.transactionsBegun,
                                                       .lastListing = &host->dos.lastListing,
                                                       .pendingDirectorySync = &host->dos.pendingDirectorySync,
                                                   };
  video::state_access::installed = host != nullptr ? &host->display : nullptr;
  presenter::state_access::terminal = host != nullptr ? &host->terminal : nullptr;
  presenter::state_access::session = host != nullptr ? &host->presenter : nullptr;
  process::state_access::installed = host != nullptr ? &host->io : nullptr;
}

}  // namespace

Host* InstallHost(Host* host) {
  Host* previous = host_detail::installed;
  // Cells a writer kept back belong to the display they were written on.
  if (previous != nullptr) previous->display.CompletePendingWrites();
  host_detail::installed = host;
  ReachLayersOf(host);
  return previous;
}

void ConnectToThisProcess(Host& host) { host.terminal.attached = process::ConnectStandardChannels(host.io); }

// An out-of-line call, as it always was: the top of the stack changes when a
// test puts other layers in place, and a request costs a host call anyway.
FileSystemEnv& Env() { return CurrentHost().fileSystem.Top(); }
bool EnvInstalled() { return HostInstalled(); }
const BufferingSizes& InstalledBuffering() { return CurrentHost().fileSystem.Buffering(); }

}  // namespace platform
