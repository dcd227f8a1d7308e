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
  return LowerAll(code == EAI_SYSTEM ? std::strerror(errno)
                                     : gai_strerror(code));
}

}  // namespace

bool LookupHost(const std::string& host, std::vector<inet::Address>* out,
                std::string* err) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype =
      SOCK_STREAM;  // one entry per address, not per socket type
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    *err = "lookup " + host + ": " + Reason(rc);
    return false;
  }
  AppendAddresses(res, out);
  ::freeaddrinfo(res);
  return true;
}

}  // namespace platform
