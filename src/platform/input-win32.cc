#include "platform/input.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/wide-win32.h"

namespace platform {
namespace {

// What the stop service's sink needs. Made once and never freed: the
// console handler runs on a thread of the system's own, at any time.
struct Console {
  HANDLE event = nullptr;        // set by the first stop, until reported
  HANDLE main_thread = nullptr;  // whose blocking read a stop cancels
};

// Windows calls it on a thread of its own, so it may hand the stop over
// directly.
void OnStop(void* context, int /*signal*/) {
  auto* c = static_cast<Console*>(context);
  SetEvent(c->event);
  CancelSynchronousIo(c->main_thread);
}

// What is left until deadline_ns in whole milliseconds, rounded up so that
// the wait does not end just short of it.
DWORD WaitMs(std::int64_t deadline_ns) {
  if (deadline_ns == kNoDeadline) return INFINITE;
  const std::int64_t ns = deadline_ns - NowNs();
  if (ns <= 0) return 0;
  const std::int64_t ms = (ns + 999999) / 1000000;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Reports a stop once: the event is cleared as it is reported.
bool TakeStop(std::intptr_t events) {
  if (events == -1) return false;
  HANDLE event = AsHandle(events);
  if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) return false;
  ResetEvent(event);
  return true;
}

ReadResult Finished(DWORD err) {
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
    return {ReadStatus::kEnd, 0};
  }
  return {ReadStatus::kError, 0};
}

ReadResult ReadNow(HANDLE input, std::intptr_t events, char* buffer,
                   DWORD size) {
  for (;;) {
    DWORD got = 0;
    if (ReadFile(input, buffer, size, &got, nullptr)) {
      if (got == 0) return {ReadStatus::kEnd, 0};
      return {ReadStatus::kData, got};
    }
    const DWORD err = GetLastError();
    if (err != ERROR_OPERATION_ABORTED) return Finished(err);
    if (TakeStop(events)) return {ReadStatus::kStop, 0};
    // A stop's cancel that came after the stop was reported: read again.
  }
}

// A pipe has no read that waits with a time-out (and wine's cannot even
// be peeked at): a thread of its own reads it, one read at a time, and
// Read waits for that read, the stop, or the time-out. Made once and never
// freed: the thread may be blocked in its read when the process ends.
struct PipeReader {
  HANDLE input = nullptr;
  HANDLE go = nullptr;    // auto-reset: read once more
  HANDLE done = nullptr;  // auto-reset: the read has finished
  std::vector<char> buffer = std::vector<char>(std::size_t{64} * 1024);
  // Written by the thread before done, read by Read after it.
  BOOL ok = FALSE;
  DWORD got = 0;
  DWORD err = 0;
  // Read's own: a read is asked for and not yet seen done; the bytes of
  // the last read not yet handed out.
  bool pending = false;
  std::size_t from = 0, left = 0;
  bool over = false;  // the thread has ended with `end`
  ReadResult end{ReadStatus::kEnd, 0};

  static DWORD WINAPI Main(LPVOID self) {
    auto* r = static_cast<PipeReader*>(self);
    for (;;) {
      WaitForSingleObject(r->go, INFINITE);
      r->ok = ReadFile(r->input, r->buffer.data(),
                       static_cast<DWORD>(r->buffer.size()), &r->got, nullptr);
      r->err = r->ok ? 0 : GetLastError();
      const bool last = !r->ok || r->got == 0;
      SetEvent(r->done);
      if (last) return 0;
    }
  }
};

// One per process, as the input is: standard input or a named pipe.
std::atomic<PipeReader*> pipe_reader{nullptr};

PipeReader* StartReader(HANDLE input) {
  auto* r = new PipeReader;
  r->input = input;
  r->go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  r->done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread =
      r->go != nullptr && r->done != nullptr
          ? CreateThread(nullptr, 0, PipeReader::Main, r, 0, nullptr)
          : nullptr;
  if (thread == nullptr) return nullptr;
  CloseHandle(thread);
  pipe_reader.store(r);
  return r;
}

ReadResult ReadThrough(PipeReader& r, std::intptr_t events, char* buffer,
                       std::size_t size, std::int64_t deadline_ns) {
  if (r.left == 0 && r.over) return r.end;
  if (r.left == 0) {
    if (!r.pending) {
      r.pending = true;
      SetEvent(r.go);
    }
    HANDLE waits[2] = {r.done, AsHandle(events)};
    const DWORD count = events == -1 ? 1 : 2;
    const DWORD w =
        WaitForMultipleObjects(count, waits, FALSE, WaitMs(deadline_ns));
    if (w == WAIT_OBJECT_0 + 1) {
      if (TakeStop(events)) return {ReadStatus::kStop, 0};
      return {ReadStatus::kTimedOut, 0};
    }
    if (w == WAIT_TIMEOUT) return {ReadStatus::kTimedOut, 0};
    if (w != WAIT_OBJECT_0) return {ReadStatus::kError, 0};
    r.pending = false;
    if (!r.ok || r.got == 0) {
      r.over = true;
      r.end = r.ok ? ReadResult{ReadStatus::kEnd, 0} : Finished(r.err);
      return r.end;
    }
    r.from = 0;
    r.left = r.got;
  }
  const std::size_t n = size < r.left ? size : r.left;
  std::memcpy(buffer, r.buffer.data() + r.from, n);
  r.from += n;
  r.left -= n;
  return {ReadStatus::kData, n};
}

}  // namespace

void Input::Release() noexcept {
  if (owned_) CloseHandle(AsHandle(handle_));
  owned_ = false;
  // The event stays: the console handler may still set it.
}

OpenedInput OpenInput(const std::string& path) {
  if (path.empty()) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    return {Input(reinterpret_cast<std::intptr_t>(in), false),
            {},
            GetFileType(in) == FILE_TYPE_DISK};
  }
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return {std::nullopt,
            base::Status::Io(ErrorText(static_cast<long>(GetLastError())))};
  return {Input(reinterpret_cast<std::intptr_t>(h), true),
          {},
          GetFileType(h) == FILE_TYPE_DISK};
}

void Input::CatchStops(const StopPolicy& policy) {
  auto* c = new Console;
  c->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                  &c->main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  events_ = reinterpret_cast<std::intptr_t>(c->event);
  RegisterStop(OnStop, c, policy);
}

ReadResult Input::Read(char* buffer, std::size_t size,
                       std::int64_t deadline_ns) {
  HANDLE input = AsHandle(handle_);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    return {ReadStatus::kEnd, 0};
  }
  if (TakeStop(events_)) return {ReadStatus::kStop, 0};
  PipeReader* reader = pipe_reader.load();
  if (reader == nullptr && deadline_ns != kNoDeadline &&
      GetFileType(input) == FILE_TYPE_PIPE) {
    reader = StartReader(input);
  }
  // Once it reads, every read goes through it: it may hold bytes.
  if (reader != nullptr) {
    return ReadThrough(*reader, events_, buffer, size, deadline_ns);
  }
  const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
  return ReadNow(input, events_, buffer, want);
}

}  // namespace platform
