#ifndef FERROW_PLATFORM_MEMORY_H_
#define FERROW_PLATFORM_MEMORY_H_

namespace platform {

// For a long-running program whose large buffers (pages of metrics) come
// and go on several threads: asks the C library to hand a large freed
// block back to the system at once and to keep few per-thread pools, so
// that the memory held between pages is what they use, not what the
// largest moment used. Once, at start, before any thread; nothing where
// the library has no such choice.
void KeepMemoryLean();

}  // namespace platform

#endif  // FERROW_PLATFORM_MEMORY_H_
