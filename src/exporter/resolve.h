#ifndef FERROW_EXPORTER_RESOLVE_H_
#define FERROW_EXPORTER_RESOLVE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/target.h"
#include "inet/address.h"

// Names of a fleet's targets, looked up away from the probing thread: a
// lookup blocks for as long as the resolver takes, and one slow name must
// not hold up the probes of the others.
namespace exporter {

// A target key, HOST:PORT as ferrow prints it: "example.org:443",
// "198.18.0.2:8080", "[2001:db8::1]:443", as TargetKeyFault has it.
struct KeyParts {
  std::string host;  // without the brackets
  std::uint16_t port = 0;
  bool literal = false;   // an address literal, used with no lookup
  inet::Address address;  // the literal's
};
bool SplitKey(std::string_view key, KeyParts* out);

// One lookup thread. Names it keeps are looked up once when they are new
// and again every every_ns; a name asked for once is looked up before any
// of those. The address chosen is ferrow's: the first IPv4 one unless ipv6.
class Resolver {
 public:
  // Called on the lookup thread, never after Stop has returned. On a
  // failure address is empty.
  using Answer = std::function<void(const std::string& host, bool ok,
                                    const inet::Address& address)>;
  using Done = std::function<void(bool ok, const inet::Address& address)>;

  // Starts the thread; throws std::system_error when it cannot.
  Resolver(bool ipv6, std::int64_t every_ns, cli::LookupFn lookup,
           Answer answer);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The names to keep resolved from now on; the ones not kept before are
  // looked up first, the ones left out are no longer looked up.
  void Keep(const std::vector<std::string>& names);

  // One lookup of host, done called once: on the lookup thread, or with a
  // failure on Stop's caller's thread when Stop comes first. One whose turn
  // comes after deadline_ns (platform::NowNs' clock) fails without a
  // lookup: nobody waits for it any more.
  void Once(const std::string& host, Done done,
            std::int64_t deadline_ns = kNoDeadline);
  static constexpr std::int64_t kNoDeadline = INT64_MAX;

  // Ends the thread: waits at most wait_ns for a lookup under way, then
  // leaves it to end on its own (it touches nothing of ours after).
  // Idempotent.
  void Stop(std::int64_t wait_ns);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace exporter

#endif  // FERROW_EXPORTER_RESOLVE_H_
