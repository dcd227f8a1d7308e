#ifndef FERROW_PLATFORM_MEMORY_H_
#define FERROW_PLATFORM_MEMORY_H_

namespace platform {

// For a long-running program whose large buffers (pages of metrics) come
// and go on several threads: asks the C library to hand a large freed
// block back to the system at once, so that the memory held between pages
// is what they use, not what the largest moment used. Once, at start, before
// any thread; nothing where the library has no such choice.
void KeepMemoryLean();

// Hands what the C library holds freed back to the system now: after a
// large page, whose copy of the figures was many small blocks that the
// pools keep once freed (at 100,000 targets, hundreds of MB held with
// next to nothing in use). Costs a walk of the pools, a few ms at that size.
void ReturnFreedMemory();

}  // namespace platform

#endif  // FERROW_PLATFORM_MEMORY_H_
