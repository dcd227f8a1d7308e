/*
 * Drives a FileWriter with a render callback that the tests control, then checks how often it
 * rendered, what the file holds and which lines were told. Each rendering raises an atomic count,
 * and the test thread polls it with WaitUntil before it takes the next step. Told lines pass
 * through Teller into told_, which the writer's side and Told share under mutex_. Both tests read
 * the file only after Finish.
 */
#include "metrics/file_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace metrics {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Polls until check() holds, for at most ten seconds.
bool WaitUntil(const std::function<bool()>& check) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("ferrow-writer-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The same seed and test name give the same path, so whatever an earlier run left there is
    // removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "ferrow.prom").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string File() const {
    // A file that cannot be opened reads as "", which is what the case without one successful
    // write expects.
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in),
            std::istreambuf_iterator<char>()};
  }
  FileWriter::Tell Teller() {
    return [this](std::string_view line) {
      const std::lock_guard<std::mutex> hold(mutex_);
      told_.emplace_back(line);
    };
  }
  std::vector<std::string> Told() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return told_;
  }

  fs::path dir_;
  std::string path_;
  std::mutex mutex_;
  std::vector<std::string> told_;
};

// While a write is held up, the asks neither wait nor pile up: one write
// follows, and Finish adds the last.
TEST_F(FileWriterTest, AsksDuringAWriteMakeOneMore) {
  // Declared before the writer, so they are destroyed after it; its callback refers to them.
  std::mutex gate_mutex;
  std::condition_variable gate_moved;
  bool open = false, held_too_long = false;
  std::atomic<int> renders{0};
  FileWriter writer(
      "ferrow-stats", path_,
      [&] {
        // Only the first rendering sees 0 here and is held; the count is already 1 by then, which
        // tells the test that the write is under way.
        if (renders++ == 0) {
          std::unique_lock<std::mutex> lock(gate_mutex);
          // The time limit turns an ask that blocks into a failed expectation: the gate opens only
          // after the five asks return, so without it both sides would wait forever.
          held_too_long = !gate_moved.wait_for(lock, std::chrono::seconds(10),
                                               [&] { return open; });
        }
        return std::make_shared<const std::string>(
            "write " + std::to_string(renders.load()) + "\n");
      },
      Teller());
  writer.Due();
  ASSERT_TRUE(WaitUntil([&] { return renders == 1; }));
  for (int i = 0; i < 5; ++i) writer.Due();
  {
    const std::lock_guard<std::mutex> hold(gate_mutex);
    open = true;
  }
  gate_moved.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return renders == 2; }));
  // Leaves time for a surplus third rendering to show up before the count is checked.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(renders.load(), 2);
  EXPECT_TRUE(writer.Finish());
  EXPECT_EQ(renders.load(), 3);
  EXPECT_FALSE(held_too_long) << "an ask waited for the write";
  EXPECT_EQ(File(), "write 3\n");
  EXPECT_TRUE(Told().empty());
}

// Renderings that run out of memory skip their writes, the run goes on,
// and the failure is told once per stretch of failures.
TEST_F(FileWriterTest, AFailedRenderingSkipsTheWriteAndIsToldOnce) {
  struct Case {
    std::vector<const char*>
        texts;  // per write, the last Finish's; null: fails
    bool finished;
    const char* file;
    // Counts stretches, not failures: null, null, "a\n", null, null has four failures but tells 2.
    int told;
  };
  const Case cases[] = {
      {{"a\n"}, true, "a\n", 0},
      {{nullptr}, false, "", 1},
      {{nullptr, nullptr, "a\n", nullptr, nullptr}, false, "a\n", 2},
      {{"a\n", nullptr, nullptr, "b\n"}, true, "b\n", 1},
  };
  for (const Case& c : cases) {
    // Otherwise a case whose writes all fail would read the text of the case before it.
    fs::remove(path_);
    told_.clear();
    std::atomic<std::size_t> renders{0};
    FileWriter writer(
        "ferrow-stats", path_,
        [&]() -> std::shared_ptr<const std::string> {
          const char* text = c.texts[renders++];
          if (text == nullptr) throw std::bad_alloc();
          return std::make_shared<const std::string>(text);
        },
        Teller());
    for (std::size_t i = 0; i + 1 < c.texts.size(); ++i) {
      writer.Due();
      // Waiting for each rendering to begin keeps two asks from merging into one, so entry i
      // belongs to ask i and the last entry is left for Finish.
      ASSERT_TRUE(WaitUntil([&] { return renders == i + 1; }));
    }
    EXPECT_EQ(writer.Finish(), c.finished);
    EXPECT_EQ(File(), c.file);
    const std::vector<std::string> told = Told();
    EXPECT_EQ(told.size(), static_cast<std::size_t>(c.told));
    for (const std::string& line : told) {
      EXPECT_EQ(line,
                "ferrow-stats: cannot write " + path_ + ": out of memory\n");
    }
  }
}

}  // namespace
}  // namespace metrics
