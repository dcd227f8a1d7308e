#include "platform/task.h"

#include <windows.h>

#include <process.h>

namespace platform {
namespace {

// The probe loop needs a few KiB; reserve little, commit on demand.
constexpr unsigned kStackBytes = 256 * 1024;

unsigned __stdcall Trampoline(void* arg) {
  auto* task = static_cast<std::function<void()>*>(arg);
  (*task)();
  delete task;
  return 0;
}

}  // namespace

base::Status StartTask(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  const std::uintptr_t h =
      _beginthreadex(nullptr, kStackBytes, Trampoline, owned,
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) {
    delete owned;
    return base::Status::Unavailable("cannot create a thread");
  }
  CloseHandle(reinterpret_cast<HANDLE>(h));
  return {};
}

}  // namespace platform
