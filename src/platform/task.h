#ifndef FERROW_PLATFORM_TASK_H_
#define FERROW_PLATFORM_TASK_H_

#include <functional>
#include <string>

namespace platform {

// Runs task on a thread of its own that is never joined: the process may
// end while it still runs, so task must touch nothing that is destroyed
// before then. The thread gets a small stack, enough for a probe loop,
// so that modest memory limits leave room for it. When the thread cannot
// be started, returns false with *err set to a short lower-case reason.
bool StartTask(std::function<void()> task, std::string* err);

}  // namespace platform

#endif  // FERROW_PLATFORM_TASK_H_
