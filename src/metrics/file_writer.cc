/*
 * Rewrites one file from a worker thread that sleeps until it is woken. Due and Finish set flags
 * under the mutex; Loop takes them up and runs Write with the mutex released, so that asking never
 * waits for the disk. Write's own state has no lock: it passes from the worker to the caller of
 * Finish through the join.
 */
#include "metrics/file_writer.h"

#include <new>
#include <utility>

#include "platform/replace_file.h"

namespace metrics {

FileWriter::FileWriter(std::string program, std::string path, Render render,
                       Tell tell)
    : program_(std::move(program)),
      path_(std::move(path)),
      render_(std::move(render)),
      tell_(std::move(tell)),
      thread_([this] { Loop(); }) {}

FileWriter::~FileWriter() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  // Not joinable once Finish has joined it.
  if (thread_.joinable()) thread_.join();
}

void FileWriter::Due() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    due_ = true;
  }
  wake_.notify_one();
}

bool FileWriter::Finish() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  return Write();
}

void FileWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stop_; });
    // A write still asked for at the end is left to Finish's.
    if (stop_) return;
    // Cleared before the write, so that a Due during it sets the flag again and brings one more
    // write.
    due_ = false;
    lock.unlock();
    Write();
    lock.lock();
  }
}

bool FileWriter::Write() {
  std::string why;
  try {
    if (!cleared_) {
      // Set first: a clearing that throws is not tried again.
      cleared_ = true;
      platform::RemoveStaleTemps(path_);
    }
    const std::shared_ptr<const std::string> text = render_();
    const base::Status replaced = platform::ReplaceFile(path_, *text);
    if (replaced.Ok()) {
      failing_ = false;
      return true;
    }
    why = replaced.Message();
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  }
  if (!failing_ || why != reason_) {
    try {
      tell_(program_ + ": cannot write " + path_ + ": " + why + "\n");
    } catch (const std::bad_alloc&) {
      // Not even the message: the next failure tries again.
      return false;
    }
  }
  failing_ = true;
  reason_ = std::move(why);
  return false;
}

}  // namespace metrics
