#ifndef FERROW_METRICS_FILE_WRITER_H_
#define FERROW_METRICS_FILE_WRITER_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace metrics {

// Keeps a metrics file on a thread of its own, so that neither the
// rendering nor the disk holds up the thread that asks for it. A write
// asked for while one runs follows it once; more asks meanwhile fold into
// that one. A failure, a failed rendering (out of memory) too, skips that
// write and is told once, again only after a write succeeded or the
// reason changed: a full disk must not stop the monitoring, nor fill the
// log.
class FileWriter {
 public:
  // The text for the file; may throw std::bad_alloc.
  using Render = std::function<std::shared_ptr<const std::string>()>;
  // Where a failure is told: a whole line with its "\n".
  using Tell = std::function<void(std::string_view line)>;

  // Starts the thread; throws std::system_error when it cannot. Before
  // its first write, the thread removes the temporary files of path that
  // dead runs left behind. program begins the failure's line:
  // "PROGRAM: cannot write PATH: WHY".
  FileWriter(std::string program, std::string path, Render render, Tell tell);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Ends the thread after the write it is doing, if any.
  ~FileWriter();

  // Asks for a write; never waits for one.
  void Due();

  // Waits for the write being done, ends the thread and writes a last
  // time on the calling thread; false when that write failed. Once.
  bool Finish();

 private:
  void Loop();
  bool Write();

  const std::string program_;
  const std::string path_;
  const Render render_;
  const Tell tell_;
  // Touched by the thread alone, and by Finish once it has joined it.
  bool cleared_ = false;
  bool failing_ = false;
  std::string reason_;  // of the failure told last

  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace metrics

#endif  // FERROW_METRICS_FILE_WRITER_H_
