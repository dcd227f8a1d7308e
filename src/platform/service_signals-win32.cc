#include "platform/service_signals.h"

#include <windows.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/stop.h"

namespace platform {
namespace {

// Set once before the handler can run; the handler may run until the
// process ends, so nothing here is ever freed.
std::atomic<unsigned> pending{0};
HANDLE wake = nullptr;

// Windows calls it on a thread of its own.
void Keep(void*, int /*signal*/) {
  pending.fetch_or(kStopRequest);
  if (wake != nullptr) SetEvent(wake);
}

}  // namespace

void CatchServiceRequests(std::int64_t bound_ns) {
  wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Every console event is a stop, the closing ones too; a second stop is
  // one more, and the bound counts from the first.
  StopPolicy policy;
  policy.close_events = true;
  policy.bound_at_stop = true;
  policy.bound_ns = bound_ns;
  RegisterStop(Keep, nullptr, policy);
}

unsigned WaitServiceRequests(std::int64_t deadline_ns) {
  const std::int64_t left = deadline_ns - NowNs();
  if (pending.load() == 0 && wake != nullptr && left > 0) {
    // Whole milliseconds, rounded up: the wait does not end short of it.
    const std::int64_t ms = (left + 999999) / 1000000;
    WaitForSingleObject(wake,
                        ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms));
  }
  return pending.exchange(0);
}

}  // namespace platform
