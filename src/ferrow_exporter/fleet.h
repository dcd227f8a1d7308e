#ifndef FERROW_FERROW_EXPORTER_FLEET_H_
#define FERROW_FERROW_EXPORTER_FLEET_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/status.h"
#include "ferrow_exporter/resolve.h"
#include "inet/address.h"
#include "probe/reason.h"
#include "probe/target.h"

// The exporter's probing engine: every target of a fleet probed on its own
// schedule by a few event loops, each on a thread of its own, however many
// targets there are.
namespace ferrow_exporter {

// Why a probe failed (probe/reason.h), its names at hand here (named by
// the enumeration itself, as an alias cannot be).
using probe::Reason;
using enum platform::Fault;

// The address a target is probed at, told when it is known and after each
// lookup of its name.
struct AddressReport {
  // A lookup of its name, counted as one; else none: the key's literal, or
  // a name's address chosen again from the last lookup's answer.
  bool named = false;
  bool ok = true;  // whether the lookup found an address of its family
  std::int64_t lookup_ns = 0;
  // Probed from now on: a failed lookup keeps the last one. Empty: none.
  inet::Address address;
  std::string error;  // a failed lookup's reason, for the log
};

struct FleetOptions {
  std::int64_t interval_ns = 1'000'000'000, timeout_ns = 1'000'000'000;
  std::int64_t resolve_every_ns = 60'000'000'000, min_reply_ns = 0;
  // The family of the address a name is probed at, for the targets that
  // give none of their own and for ProbeNow: IPv6, else IPv4.
  bool ipv6 = false;
  // Probes of the fleet in flight at once, each a descriptor: a probe due
  // when they are all taken is skipped (SkippedProbes), as is one that the
  // system has no descriptor for. ProbeNow's are not counted in it.
  std::size_t most_in_flight = std::numeric_limits<std::size_t>::max();
  // The lookup of a name (platform::LookupHost's form); empty: the system's
  // resolver. Tests put scripted ones in.
  std::function<base::Result<std::vector<inet::Address>>(
      const std::string& host)>
      lookup;
  // Called on the target's loop's thread (as the Sink) with each
  // AddressReport; may be empty.
  std::function<void(const std::string& key, const AddressReport&)> addresses;
  // The fleet's lookups side by side; tests make the bounds small.
  ResolverLimits lookups;
  // Event loops, each a thread: 1 to Fleet::kMostLoops. Each target lives
  // on one for its life (Fleet::LoopOf).
  std::size_t threads = 1;
};

// A target of the fleet, and the family of the address its name is
// probed at: 4 or 6, or 0 for FleetOptions::ipv6's. A literal is probed
// as it is, whatever family it is given.
struct FleetTarget {
  probe::TargetKey key;
  int family = 0;
};

struct ProbeReport {
  bool reply = false;
  // The reply figure (probe/outcome.h): tcpi_rtt where the platform gives
  // it and no SYN was sent again, else the span from the first SYN. For a
  // failure, the span until it failed (0 when no connection was tried).
  std::int64_t micros = 0;
  Reason reason = kOther;    // a failure's
  std::int64_t unix_ms = 0;  // when the probe started
  // SYNs sent again, reply or failure, where the system tells.
  std::int64_t syn_retransmits = 0;
  bool refused = false;  // ProbeNow's allow said no: nothing was tried
};

class Fleet {
 public:
  // key is HOST:PORT as ferrow prints it. Called on the thread of the loop
  // the target lives on: with more than one loop, from several threads at
  // once (for different targets).
  using Sink = std::function<void(const std::string& key, const ProbeReport&)>;

  static constexpr std::size_t kMostLoops = 256;
  // The targets a loop is given by default: one loop bears 10,000 targets
  // at 1 s with room to spare.
  static constexpr std::size_t kTargetsPerLoop = 10'000;

  // The loop of loops a key lives on, from its text alone, so that a
  // reload or a lookup moves nothing: a literal's by its key, a name's by
  // the name, so that all targets of a name are on the loop its answers go
  // to.
  static std::size_t LoopOf(const probe::TargetKey& key, std::size_t loops);

  // The loops for a fleet of this many targets: one for each
  // kTargetsPerLoop, at least 1, at most the cores (and kMostLoops).
  static std::size_t LoopsFor(std::size_t targets);

  // Starts probing into *fleet; a fault (kUnavailable) when the options
  // are out of range or the threads cannot start, *fleet then untouched.
  static base::Status Start(const FleetOptions&, Sink,
                            std::unique_ptr<Fleet>* fleet);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Thread-safe. Keys already probed keep their schedule; the first probes
  // of new ones spread evenly over one interval; gone ones stop (an
  // in-flight probe of a gone key reports nothing). A key given twice is
  // probed once, with its first family. A name is looked up once however
  // many targets have it; a kept key whose family changed chooses its
  // address again at once from the last answer.
  void SetTargets(const std::vector<FleetTarget>& targets);

  // Thread-safe: one probe now (resolving a name first, off the loops'
  // threads, to an address of FleetOptions::ipv6's family), on one of the
  // loops; done once, on that loop's thread. Every reply counts, however fast.
  // A time-out of 0 or less fails at once (timeout). After Stop, done is called
  // at once on the caller's thread, a failure (other). allow, when given, is
  // asked for the address to be probed before any connection (a literal's on
  // the caller's thread, a name's on the loop's thread once looked up): false
  // ends the probe, refused set.
  using Allow = std::function<bool(const inet::Address&)>;
  void ProbeNow(const probe::TargetKey& key, std::int64_t timeout_ns,
                std::function<void(const ProbeReport&)> done,
                Allow allow = nullptr);

  // Probes started more than 10 ms after their due time, and due times
  // skipped because the target's previous probe was still in flight.
  // Thread-safe.
  std::int64_t LateProbes() const;

  // Probes due that were skipped for want of a descriptor: most_in_flight
  // reached, or none left in the process or the system. Thread-safe.
  std::int64_t SkippedProbes() const;

  // Whether reply figures are the kernel's tcpi_rtt when no SYN was sent
  // again (else always the span).
  static bool KernelRtt();

  // How the fleet's probes are waited for: "io_uring" where the kernel
  // gives it, else "epoll" (Linux), "iocp" (Windows).
  const char* Waits() const;

  // Stops scheduling; probes in flight end within their time-out (and are
  // reported); returns once every loop's thread ended. Idempotent; the
  // destructor calls it. Not from the Sink.
  void Stop();

  struct Impl;

 private:
  explicit Fleet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_FLEET_H_
