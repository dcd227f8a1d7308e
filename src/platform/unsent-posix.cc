#include "platform/unsent.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

void LimitUnsent(std::intptr_t socket, std::size_t bytes) {
#ifdef TCP_NOTSENT_LOWAT
  const int value = static_cast<int>(bytes);
  // Best effort: without it, sends only copy more.
  setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value,
             sizeof value);
#else
  (void)socket;
  (void)bytes;
#endif
}

}  // namespace platform
