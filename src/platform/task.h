#ifndef FERROW_PLATFORM_TASK_H_
#define FERROW_PLATFORM_TASK_H_

#include <functional>

#include "base/status.h"

namespace platform {

// Runs task on a thread of its own that is never joined: the process may
// end while it still runs, so task must touch nothing that is destroyed
// before then. The thread gets a small stack, enough for a probe loop,
// so that modest memory limits leave room for it. When the thread cannot
// be started, returns an unavailable Status with a short lower-case reason.
base::Status StartTask(std::function<void()> task);

}  // namespace platform

#endif  // FERROW_PLATFORM_TASK_H_
