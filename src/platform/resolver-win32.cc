/*
 * Looks up a host name through Winsock and returns its addresses as plain bytes, or an unavailable
 * status with a tidied reason.
 */
#include "platform/resolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/error_text.h"
#include "platform/sockaddr-inl.h"
#include "platform/winsock-win32.h"

namespace platform {
namespace {

std::string Reason(int code) {
  if (code == WSAHOST_NOT_FOUND || code == WSANO_DATA) return "no such host";
  std::string r = gai_strerrorA(code);
  // System messages can end in a full stop and line break: "Failed.\r\n" is cut to "Failed".
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r' ||
                        r.back() == ' ' || r.back() == '.')) {
    r.pop_back();
  }
  return LowerAll(r);
}

}  // namespace

base::Result<std::vector<inet::Address>> LookupHost(const std::string& host) {
  // getaddrinfo fails until Winsock has been started in the process.
  EnsureWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    return base::Status::Unavailable("lookup " + host + ": " + Reason(rc));
  }
  std::vector<inet::Address> out;
  AppendAddresses(res, &out);
  // The addresses are already copied into out, so nothing points into the list.
  freeaddrinfo(res);
  return out;
}

}  // namespace platform
