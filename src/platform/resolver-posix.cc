/*
 * Looks up the addresses of a host name, of any family, through getaddrinfo, and puts a failure
 * into a short lower-case reason.
 */
#include "platform/resolver.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/error_text.h"
#include "platform/sockaddr-inl.h"

namespace platform {
namespace {

std::string Reason(int code) {
  switch (code) {
    // These codes share one text; the last two are not defined on every system.
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return "no such host";
    default:
      break;
  }
  // EAI_SYSTEM only says that the cause is in errno, so errno must still be untouched here.
  return LowerAll(code == EAI_SYSTEM ? std::strerror(errno)
                                     : gai_strerror(code));
}

}  // namespace

base::Result<std::vector<inet::Address>> LookupHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype =
      SOCK_STREAM;  // one entry per address, not per socket type
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    return base::Status::Unavailable("lookup " + host + ": " + Reason(rc));
  }
  std::vector<inet::Address> out;
  AppendAddresses(res, &out);
  ::freeaddrinfo(res);
  return out;
}

}  // namespace platform
