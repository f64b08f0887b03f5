#include "platform/host/host.h"

namespace platform {

Host* InstallHost(Host* host) {
  Host* previous = host_detail::installed;
  // Cells a writer kept back belong to the display they were written on.
  if (previous != nullptr) previous->display.CompletePendingWrites();
  host_detail::installed = host;
  return previous;
}

}  // namespace platform
