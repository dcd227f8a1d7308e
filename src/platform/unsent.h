#ifndef FERROW_PLATFORM_UNSENT_H_
#define FERROW_PLATFORM_UNSENT_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// Keeps at most about bytes of a connected socket's data unsent in the
// kernel (TCP_NOTSENT_LOWAT): a send takes no more than that past what is
// in flight, and the socket reads as writable again only below it. So a
// client that does not read costs a page's first piece, not a copy of the
// page into the kernel. Where the system has no such option it does
// nothing.
void LimitUnsent(std::intptr_t socket, std::size_t bytes);

}  // namespace platform

#endif  // FERROW_PLATFORM_UNSENT_H_
