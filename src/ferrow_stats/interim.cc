#include "ferrow_stats/interim.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/output.h"
#include "platform/stop.h"

namespace ferrow_stats {

// Shared with the thread, which may outlive the writer.
struct InterimWriter::State {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<std::string> pending;  // handed over, not yet begun
  bool writing = false;                // a text is on its way out
  bool closed = false;                 // the writer is gone
};

void InterimWriter::WriteHanded(const std::shared_ptr<State>& state) {
  platform::LeaveSignalsToOthers();
  auto& s = *state;
  for (;;) {
    std::string text;
    {
      std::unique_lock<std::mutex> held(s.lock);
      s.changed.wait(held, [&s] { return s.closed || s.pending; });
      if (s.closed) return;
      text = std::move(*s.pending);
      s.pending.reset();
      s.writing = true;
    }
    platform::WriteErr(text);
    const std::lock_guard<std::mutex> held(s.lock);
    s.writing = false;
  }
}

InterimWriter::~InterimWriter() {
  if (!thread_.joinable()) return;
  bool writing = false;
  {
    const std::lock_guard<std::mutex> held(state_->lock);
    state_->closed = true;
    state_->pending.reset();
    writing = state_->writing;
  }
  state_->changed.notify_one();
  // Idle, it ends at once; writing, it may never come back.
  if (writing) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void InterimWriter::Hand(std::string text) {
  if (!thread_.joinable()) {
    if (!state_) state_ = std::make_shared<State>();
    try {
      thread_ = std::thread(WriteHanded, state_);
    } catch (const std::system_error&) {
      platform::WriteErr(text);
      return;
    }
  }
  {
    const std::lock_guard<std::mutex> held(state_->lock);
    state_->pending = std::move(text);
  }
  state_->changed.notify_one();
}

}  // namespace ferrow_stats
