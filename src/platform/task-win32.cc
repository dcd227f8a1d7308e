#include "platform/task.h"

#include <thread>

namespace platform {

void StartTask(std::function<void()> task) {
  std::thread(std::move(task)).detach();
}

}  // namespace platform
