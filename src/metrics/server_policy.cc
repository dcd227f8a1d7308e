/*
 * Keeps the counts and oldest-first lists that decide who is served, who gives way and which pages
 * stay held. A served connection enters the waiting or writing list and keeps the returned
 * iterator to leave it again. Admit and Hold make room by calling Shed on the front entries, and
 * both look at the counts again straight after, so Shed must have reported back through Closed,
 * the Stop calls or Release before it returns.
 */
#include "metrics/server_policy.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace metrics {

// With 416 free, 16 of them spare, and 64 served, 256 refused and 64 probes asked, half of the
// remaining 400 is 200 against 384 wanted: the shares become 33, 133 and 33, and rest gets 201,
// what rounding down lost included.
DescriptorShare ShareDescriptors(const HttpLimits& asked, std::size_t room) {
  DescriptorShare share{asked, 0};
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  if (room == kNoLimit) {
    share.rest = kNoLimit;
    return share;
  }
  const std::size_t left =
      room > asked.spare_descriptors ? room - asked.spare_descriptors : 0;
  const std::size_t half = left / 2;
  // Each at most a million: the products below fit in 64 bits.
  constexpr std::size_t kMost = 1'000'000;
  const std::size_t served = std::min(asked.most_connections, kMost);
  const std::size_t refused = std::min(asked.most_refused, kMost);
  const std::size_t probes = std::min(asked.most_probes, kMost);
  const std::size_t wanted = served + refused + probes;
  if (wanted > half) {
    const auto scaled = [&](std::size_t n) {
      return static_cast<std::size_t>(std::uint64_t{n} * half / wanted);
    };
    share.endpoint.most_connections = scaled(served);
    share.endpoint.most_refused = scaled(refused);
    share.endpoint.most_probes = scaled(probes);
  } else {
    share.endpoint.most_connections = served;
    share.endpoint.most_refused = refused;
    share.endpoint.most_probes = probes;
  }
  share.rest = left - share.endpoint.most_connections -
               share.endpoint.most_refused - share.endpoint.most_probes;
  return share;
}

// most_served_ never exceeds room and is declared before most_refused_, so the subtraction cannot
// wrap: room 100 with limits 64 and 256 gives 64 and 36.
ServerPolicy::ServerPolicy(const HttpLimits& limits, std::size_t room)
    : limits_(limits),
      most_served_(std::min(limits.most_connections, room)),
      most_refused_(std::min(limits.most_refused, room - most_served_)) {}

// Reserves nothing: the counts move only when the caller reports Opened. With both lists empty
// there is nobody to shed, and the newcomer is refused.
ServerPolicy::Admission ServerPolicy::Admit() {
  if (serving_ >= most_served_) {
    if (!waiting_.empty()) {
      waiting_.front()->Shed();
    } else if (!writing_.empty()) {
      writing_.front()->Shed();
    }
  }
  if (serving_ < most_served_) return Admission::kServe;
  if (rejecting_ < most_refused_) return Admission::kRefuse;
  return Admission::kRefuseNow;
}

void ServerPolicy::Opened(bool refused) { ++(refused ? rejecting_ : serving_); }

void ServerPolicy::Closed(bool refused) { --(refused ? rejecting_ : serving_); }

ServerPolicy::Place ServerPolicy::StartWaiting(Connection* c) {
  return waiting_.insert(waiting_.end(), c);
}

void ServerPolicy::StopWaiting(Place place) { waiting_.erase(place); }

ServerPolicy::Place ServerPolicy::StartWriting(Connection* c) {
  return writing_.insert(writing_.end(), c);
}

// splice relinks the node without copying it, so the connection's Place stays good for
// StopWriting.
void ServerPolicy::Wrote(Place place) {
  writing_.splice(writing_.end(), writing_, place);
}

void ServerPolicy::StopWriting(Place place) { writing_.erase(place); }

std::chrono::milliseconds ServerPolicy::HeadTimeout() const {
  return Crowded() ? limits_.crowded_timeout : limits_.timeout;
}

// With most_page_bytes at 16 MiB and most_pages at 2, a 10 MiB page gets 20 MiB. A product that
// would overflow becomes the largest size_t.
std::size_t ServerPolicy::Budget(std::size_t size) const {
  return size > std::numeric_limits<std::size_t>::max() /
                     (limits_.most_pages + 1)
             ? std::numeric_limits<std::size_t>::max()
             : std::max(limits_.most_page_bytes, limits_.most_pages * size);
}

bool ServerPolicy::ShareRecentPage() const {
  if (Crowded()) return true;
  if (held_.empty()) return false;
  const std::size_t size = held_.back().page->body.size();
  return held_bytes_ + size > Budget(size);
}

// Pages are matched by pointer, so equal bodies in two objects count twice.
ServerPolicy::Held ServerPolicy::Hold(std::shared_ptr<const HttpPage> page,
                                      Connection* writer) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->page == page) {
      it->writers.push_back(writer);
      return it;
    }
  }
  // Room for a new one: the writes of the pages held longest give way.
  // Each round ends every write of one page, so it is freed.
  const std::size_t size = page->body.size();
  const std::size_t budget = Budget(size);
  while (!held_.empty() && held_bytes_ + size > budget) {
    // A copy, since Shed leads to Release, which erases from this very vector and then drops the
    // entry.
    const std::vector<Connection*> writers = held_.front().writers;
    if (writers.empty()) {  // not expected: an entry goes with its last
      held_bytes_ -= held_.front().page->body.size();
      held_.pop_front();
    }
    for (Connection* c : writers) c->Shed();
  }
  held_bytes_ += size;
  return held_.insert(held_.end(), HeldPage{std::move(page), {writer}});
}

void ServerPolicy::Release(Held at, Connection* writer) {
  std::erase(at->writers, writer);
  if (at->writers.empty()) {
    held_bytes_ -= at->page->body.size();
    held_.erase(at);
  }
}

}  // namespace metrics
