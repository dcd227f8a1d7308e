#ifndef FERROW_FERROW_EXPORTER_RESOLVE_H_
#define FERROW_FERROW_EXPORTER_RESOLVE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inet/address.h"
#include "probe/resolve.h"

// Names of a fleet's targets, looked up away from the probing thread: a
// lookup blocks for as long as the resolver takes, and one slow name must
// not hold up the probes of the others.
namespace ferrow_exporter {

// What bounds a Resolver's threads. The system's lookup blocks and cannot
// be cancelled, so lookups side by side take a thread each; one not back
// within bound_ns fails for its asker and its thread is left to end on its
// own. No new thread starts while the threads alive, those left included,
// number most_running + most_overdue, or while most_running of them are
// idle or within their bound.
struct ResolverLimits {
  std::size_t most_running = 512;
  std::size_t most_overdue = 256;
  std::int64_t bound_ns = 10'000'000'000;
  // An idle thread ends after this long without a lookup to make.
  std::int64_t idle_ns = 10'000'000'000;
};

// A pool of lookup threads that grows with the names waiting, up to its
// limits, and shrinks when idle. Names it keeps are looked up once when
// they are new and again every every_ns, never two lookups of one name at
// once; a name asked for once goes before any of those. A lookup asks for
// every family, so that targets of one name that want different ones share
// it: each asker chooses its own address (probe::ChooseAddress).
class Resolver {
 public:
  struct Looked {
    bool ok = false;  // the name was found, whatever its addresses
    // The first IPv4 and the first IPv6 address of the lookup's, those it
    // has: all that a choice takes, however many the name has. On a
    // failure, none.
    std::vector<inet::Address> addresses;
    std::int64_t took_ns = 0;  // for one past its bound, the bound
    std::string error;         // a failure's reason, without a line feed
  };
  // Called on a lookup thread, one at a time, never after Stop has
  // returned; not to call Stop.
  using Answer = std::function<void(const std::string& host, const Looked&)>;
  using Done = std::function<void(const Looked&)>;

  // Starts the thread that keeps the rounds and the bounds; throws
  // std::system_error when it cannot. A lookup thread that cannot start is
  // tried again shortly.
  Resolver(std::int64_t every_ns, probe::LookupFn lookup, Answer answer,
           ResolverLimits limits = {});
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The names to keep resolved from now on; the ones not kept before are
  // looked up first, the ones left out are no longer looked up.
  void Keep(const std::vector<std::string>& names);

  // One lookup of host, done called once: on a lookup thread, or with a
  // failure on Stop's caller's thread when Stop comes first. It fails by
  // deadline_ns (platform::NowNs' clock) or its bound, whichever is first;
  // one whose turn comes after deadline_ns fails without a lookup.
  void Once(const std::string& host, Done done,
            std::int64_t deadline_ns = kNoDeadline);
  static constexpr std::int64_t kNoDeadline = INT64_MAX;

  // Lookup threads alive, those past their bound included.
  std::size_t Threads() const;

  // Ends the threads: waits at most wait_ns for lookups under way, then
  // leaves them to end on their own (they touch nothing of ours after).
  // Idempotent.
  void Stop(std::int64_t wait_ns);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_RESOLVE_H_
