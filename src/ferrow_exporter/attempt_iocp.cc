// IOCP: Asio makes and completes the connection itself, and its error is
// classified as the platform's connector classifies its own.
#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>

#include "ferrow_exporter/attempt.h"
#include "platform/clock.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_info.h"

namespace ferrow_exporter {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

tcp::endpoint ToAsio(const inet::Endpoint& to) {
  if (to.address.size() == 4) {
    asio::ip::address_v4::bytes_type b{};
    std::copy(to.address.begin(), to.address.end(), b.begin());
    return {asio::ip::address_v4(b), to.port};
  }
  asio::ip::address_v6::bytes_type b{};
  std::copy(to.address.begin(), to.address.end(), b.begin());
  return {asio::ip::address_v6(b), to.port};
}

// Asio's errors of a connection are the system's socket codes (it maps
// the others it knows to those); any other is no socket error.
probe::Reason ReasonOf(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return probe::kOther;
  return platform::ReasonOfError(ec.value());
}

}  // namespace

bool Attempt::PrepareLoop(asio::io_context&) { return true; }

const char* Attempt::LoopWaits(asio::io_context&) { return "iocp"; }

std::size_t Attempt::Pending(asio::io_context&) { return 0; }

std::size_t Attempt::Reap(asio::io_context&) { return 0; }

void Attempt::Hold(asio::io_context&, bool) {}

bool Attempt::Open(bool* no_descriptors) {
  error_code ec;
  socket_.open(to_.address.size() == 16 ? tcp::v6() : tcp::v4(), ec);
  if (!ec && inet::IsMapped(to_.address)) {
    // IPv4-mapped targets need a dual-stack socket, which Windows does
    // not give by default.
    error_code ignored;
    socket_.set_option(asio::ip::v6_only(false), ignored);
  }
  *no_descriptors = ec == asio::error::no_descriptors ||
                    ec == std::errc::too_many_files_open_in_system;
  return !ec;
}

std::intptr_t Attempt::Handle() const {
  return static_cast<std::intptr_t>(
      const_cast<tcp::socket&>(socket_).native_handle());
}

void Attempt::Launch() {
  auto self = shared_from_this();
  socket_.async_connect(ToAsio(to_),
                        [self](const error_code& e) { self->Connected(e); });
}

void Attempt::Abort() { Shut(); }

void Attempt::Shut() {
  error_code ignored;
  socket_.close(ignored);
}

void Attempt::Connected(const error_code& ec) {
  if (finished_) return;
  probe::Handshake seen;
  seen.span_ns = platform::NowNs() - start_ns_;
  if (timed_out_) {
    // Closed as it timed out: nothing more to read.
  } else if (ec) {
    seen.fault = ReasonOf(ec);
    seen.syn_retransmits = platform::SynRetransmits(Handle());
  } else if (!platform::KernelRttMicros(Handle(), &seen.rtt_us,
                                        &seen.syn_retransmits)) {
    seen.rtt_us = 0;
  }
  Ended(seen);
}

}  // namespace ferrow_exporter
