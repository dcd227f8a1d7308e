#ifndef FERROW_PLATFORM_TASK_H_
#define FERROW_PLATFORM_TASK_H_

#include <functional>

namespace platform {

// Runs task on a thread of its own that is never joined: the process may
// end while it still runs, so task must touch nothing that is destroyed
// before then.
void StartTask(std::function<void()> task);

}  // namespace platform

#endif  // FERROW_PLATFORM_TASK_H_
