/*
 * Swaps one global pointer; passing the returned host back restores it.
 */
#include "platform/host/host.h"

namespace platform {

Host* InstallHost(Host* host) {
  Host* previous = host_detail::installed;
  host_detail::installed = host;
  return previous;
}

}  // namespace platform
