// The machine the program runs on, as one value: the file system beneath the
// DOS layer, the DOS layer's state, the display with its BIOS state, the
// terminal the display is shown on, and the process's input and output.
//
// main() builds the real host and installs it once; a test installs its own
// for as long as it runs (see tests/support/scoped_host.h). Every service of
// platform/ works on the installed host and keeps no state of its own; it
// reaches its own layer's share through that layer's accessor header
// (dos_state_access.h, video_state_access.h, process_io_access.h, Env() in
// host_fs.h), which knows no Host. This header composes the layers: only
// the host itself, main() and the tests include it.
#pragma once

#include "platform/dos/dos_state.h"
#include "platform/host/file_system_stack.h"
#include "platform/process/process_io.h"
#include "platform/video/display.h"
#include "platform/video/presenter_state.h"

namespace platform {

struct Host {
  Host() = default;
  Host(const Host&) = delete;  // one machine: installed by address, never copied
  Host& operator=(const Host&) = delete;

  FileSystemStack fileSystem;  // the real file system beneath the shipped caches, until a test installs others
  dos::DosState dos;
  video::Display display;
  presenter::Terminal terminal;  // not attached: the display lives in memory only
  presenter::PresenterState presenter;
  process::ProcessIo io;
};

namespace host_detail {
inline Host* installed = nullptr;
}

// The installed host. There is always one while the program runs.
inline Host& CurrentHost() { return *host_detail::installed; }
inline bool HostInstalled() { return host_detail::installed != nullptr; }

// Puts `host` in place (nullptr: none) and gives back the one it replaces,
// whose pending display writes are made first (so it must still be alive).
Host* InstallHost(Host* host);

// Fills in what the real process brings: whether standard output is a
// terminal, and so whether the display is shown on it.
void ConnectToThisProcess(Host& host);

}  // namespace platform
