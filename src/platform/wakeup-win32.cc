/*
 * Keeps the handle of a Windows semaphore in the first bytes of the object's storage; Post adds
 * one to its count and Wait takes one.
 */
#include "platform/wakeup.h"

#include <windows.h>

#include <climits>
#include <cstring>

namespace platform {
namespace {

HANDLE Get(const unsigned char* storage) {
  HANDLE h;
  // Copied out, since the storage is plain bytes and holds no HANDLE object to point at.
  std::memcpy(&h, storage, sizeof h);
  return h;
}

}  // namespace

Wakeup::Wakeup() {
  HANDLE h = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
  std::memcpy(storage_, &h, sizeof h);
}

Wakeup::~Wakeup() { CloseHandle(Get(storage_)); }

void Wakeup::Post() { ReleaseSemaphore(Get(storage_), 1, nullptr); }

void Wakeup::Wait() { WaitForSingleObject(Get(storage_), INFINITE); }

}  // namespace platform
