#include "platform/input.h"

// What every platform's Input does alike; each releases its handle its own
// way (input-*.cc).
namespace platform {

Input::Input(std::intptr_t handle, bool owned)
    : handle_(handle), owned_(owned) {}

Input::Input(Input&& other) noexcept
    : handle_(other.handle_), owned_(other.owned_), events_(other.events_) {
  other.owned_ = false;
  other.events_ = -1;
}

Input::~Input() { Release(); }

}  // namespace platform
