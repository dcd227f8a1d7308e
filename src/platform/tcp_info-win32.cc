#include "platform/tcp_info.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {
namespace {

// SIO_TCP_INFO's version 0 as Windows documents it. MinGW's mstcpip.h
// declares it only for builds that need Windows 10 1703 at least; this one
// runs on older systems too, and asks.
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);
struct TcpInfoV0 {
  int State;  // TCPSTATE
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};

// SIO_TCP_INFO came with Windows 10 1703; older systems (and some
// emulations) refuse it, so whether it works is asked of a loopback
// connection once.
bool Query(SOCKET s, std::int64_t* micros, std::int64_t* syn_retransmits) {
  DWORD version = 0;
  TcpInfoV0 info{};
  DWORD bytes = 0;
  if (WSAIoctl(s, kSioTcpInfo, &version, sizeof version, &info, sizeof info,
               &bytes, nullptr, nullptr) != 0 ||
      bytes < sizeof info) {
    return false;
  }
  *micros = static_cast<std::int64_t>(info.RttUs);
  *syn_retransmits = static_cast<std::int64_t>(info.SynRetrans);
  return true;
}

bool LoopbackQuery() {
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  bool works = false;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sin;
  if (bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
      listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len) == 0) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
      std::int64_t micros = 0, again = 0;
      works = connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
              Query(s, &micros, &again);
      closesocket(s);
    }
  }
  closesocket(listener);
  return works;
}

// Winsock counts its starts: this one ends with the question.
bool LoopbackQueryWorks() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  const bool works = LoopbackQuery();
  WSACleanup();
  return works;
}

}  // namespace

bool HaveKernelRtt() {
  static const bool works = LoopbackQueryWorks();
  return works;
}

bool KernelRttMicros(std::intptr_t socket, std::int64_t* micros,
                     std::int64_t* syn_retransmits) {
  return HaveKernelRtt() &&
         Query(static_cast<SOCKET>(socket), micros, syn_retransmits);
}

std::int64_t SynRetransmits(std::intptr_t socket) {
  std::int64_t micros = 0, again = 0;
  if (!HaveKernelRtt() ||
      !Query(static_cast<SOCKET>(socket), &micros, &again)) {
    return 0;
  }
  return again;
}

}  // namespace platform
