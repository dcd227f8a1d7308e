#include "platform/probe_ring.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(FERROW_HAVE_URING)
#include <liburing.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include "platform/sockaddr-inl.h"
#endif

#if defined(__SANITIZE_THREAD__)
#define FERROW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FERROW_THREAD_SANITIZER 1
#endif
#endif

namespace platform {

#if defined(FERROW_HAVE_URING)

namespace {

// A round's connections fit in the queue many times over; a full one is
// handed over early. Completions wait in a larger one, as a loop has many
// more probes in flight than it starts in a round.
constexpr unsigned kEntries = 1024;
constexpr unsigned kCompletions = 16384;

class LinuxRing final : public ProbeRing {
 public:
  explicit LinuxRing(const io_uring& ring) : ring_(ring) {}
  ~LinuxRing() override { io_uring_queue_exit(&ring_); }
  LinuxRing(const LinuxRing&) = delete;
  LinuxRing& operator=(const LinuxRing&) = delete;

  std::intptr_t Fd() const override { return ring_.ring_fd; }

  bool Connect(std::intptr_t socket, const inet::Endpoint& to,
               RingAddress* address, void* token) override {
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!ToSockaddr(to, &ss, &len) || len > sizeof address->bytes) {
      return false;
    }
    std::memcpy(address->bytes, &ss, len);
    address->len = len;
    io_uring_sqe* sqe = Sqe();
    io_uring_prep_connect(sqe, static_cast<int>(socket),
                          reinterpret_cast<const sockaddr*>(address->bytes),
                          len);
    io_uring_sqe_set_data(sqe, token);
    return true;
  }

  void Cancel(void* token) override {
    io_uring_sqe* sqe = Sqe();
    io_uring_prep_cancel(sqe, token, 0);
    io_uring_sqe_set_data(sqe, nullptr);
  }

  void Close(std::intptr_t socket) override {
#if defined(FERROW_THREAD_SANITIZER)
    // The sanitizer follows a descriptor's life through close(2) alone: a
    // number the kernel closed in the ring and gave again would read as a
    // race. What refers to it is handed over first.
    Submit(false);
    ::close(static_cast<int>(socket));
#else
    io_uring_sqe* sqe = Sqe();
    io_uring_prep_close(sqe, static_cast<int>(socket));
    io_uring_sqe_set_data(sqe, nullptr);
#endif
  }

  void Submit(bool events) override {
    if (!enabled_) {
      // Made disabled on the thread that starts the loop: enabled on the
      // loop's own, the one that may submit to it.
      enabled_ = true;
      if ((ring_.flags & IORING_SETUP_R_DISABLED) != 0) {
        io_uring_enable_rings(&ring_);
      }
    }
    if (events) {
      io_uring_submit_and_get_events(&ring_);
    } else if (io_uring_sq_ready(&ring_) > 0) {
      io_uring_submit(&ring_);
    }
  }

  std::size_t Queued() const override { return io_uring_sq_ready(&ring_); }

  std::size_t Take(Completion* out, std::size_t n) override {
    std::size_t got = 0;
    io_uring_cqe* cqe = nullptr;
    while (got < n && io_uring_peek_cqe(&ring_, &cqe) == 0) {
      void* token = io_uring_cqe_get_data(cqe);
      const int result = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      // A cancel's or a close's own: nothing waits for it.
      if (token != nullptr) out[got++] = {token, result};
    }
    return got;
  }

 private:
  io_uring_sqe* Sqe() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    while (sqe == nullptr) {
      Submit(false);
      sqe = io_uring_get_sqe(&ring_);
    }
    return sqe;
  }

  io_uring ring_;
  bool enabled_ = false;
};

bool Supported(io_uring* ring) {
  io_uring_probe* probe = io_uring_get_probe_ring(ring);
  if (probe == nullptr) return false;
  const bool ok = io_uring_opcode_supported(probe, IORING_OP_CONNECT) &&
                  io_uring_opcode_supported(probe, IORING_OP_ASYNC_CANCEL) &&
                  io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  io_uring_free_probe(probe);
  return ok;
}

}  // namespace

std::unique_ptr<ProbeRing> ProbeRing::Open() {
  const char* want = std::getenv("FERROW_EXPORTER_RING");
  if (want != nullptr && std::strcmp(want, "0") == 0) return nullptr;
  io_uring ring;
  io_uring_params p{};
  // Its completions run only as the loop asks for them, on its one thread;
  // an older kernel has them run as they come.
  p.flags = IORING_SETUP_CQSIZE | IORING_SETUP_SINGLE_ISSUER |
            IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_R_DISABLED;
  p.cq_entries = kCompletions;
  int made = io_uring_queue_init_params(kEntries, &ring, &p);
  if (made == -EINVAL) {
    p = {};
    p.flags = IORING_SETUP_CQSIZE;
    p.cq_entries = kCompletions;
    made = io_uring_queue_init_params(kEntries, &ring, &p);
  }
  // Refused where io_uring is switched off, filtered or absent: ENOSYS,
  // EPERM, EACCES alike.
  if (made < 0) return nullptr;
  // With its completions kept when they overflow, and the operations.
  if ((p.features & IORING_FEAT_NODROP) == 0 || !Supported(&ring)) {
    io_uring_queue_exit(&ring);
    return nullptr;
  }
  auto* it = new (std::nothrow) LinuxRing(ring);
  if (it == nullptr) io_uring_queue_exit(&ring);
  return std::unique_ptr<ProbeRing>(it);
}

#else

std::unique_ptr<ProbeRing> ProbeRing::Open() { return nullptr; }

#endif

}  // namespace platform
