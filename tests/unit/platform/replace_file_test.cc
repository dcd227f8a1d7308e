#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// The system's own ReplaceFile is a macro for ReplaceFileW; ours is not it.
#undef ReplaceFile
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("ferrow-replace-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Everything in the directory but the named file: what a failed or
  // finished replacement must not leave behind.
  int Others(const fs::path& keep) const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path() != keep;
    return n;
  }

  fs::path dir_;
};

// The cases of a replacement, for each way of making the new file.
class ReplaceWaysTest : public ReplaceFileTest,
                        public ::testing::WithParamInterface<NewFile> {
 protected:
  base::Status Replace(const fs::path& p, std::string_view text) {
    return ReplaceFile(p.string(), text, GetParam());
  }
};

TEST_P(ReplaceWaysTest, WritesAndReplacesLeavingNothingElse) {
  const fs::path p = dir_ / "ferrow.prom";
  base::Status error = Replace(p, "first\n");
  ASSERT_TRUE(error.Ok()) << error.Message();
  EXPECT_EQ(Read(p), "first\n");
  error = Replace(p, "");
  ASSERT_TRUE(error.Ok()) << error.Message();
  EXPECT_EQ(Read(p), "");
  const std::string big(3 * 1024 * 1024, 'x');
  error = Replace(p, big);
  ASSERT_TRUE(error.Ok()) << error.Message();
  EXPECT_EQ(Read(p), big);
  EXPECT_EQ(Others(p), 0);
}

TEST_P(ReplaceWaysTest, FailureLeavesTheOldFile) {
  base::Status error = Replace(dir_ / "missing" / "ferrow.prom", "x");
  EXPECT_FALSE(error.Ok());
  EXPECT_EQ(error.Message(), "no such file or directory");

  // The name is a directory: the rename fails after the temporary file
  // was written, which must go again.
  const fs::path sub = dir_ / "sub";
  fs::create_directories(sub / "inside");
  error = Replace(sub, "x");
  EXPECT_FALSE(error.Ok());
  EXPECT_FALSE(error.Message().empty());
  EXPECT_TRUE(fs::is_directory(sub / "inside"));
  EXPECT_EQ(Others(sub), 0);

  error = ReplaceFile((dir_ / "").string() + "/", "x", GetParam());
  EXPECT_FALSE(error.Ok());
  EXPECT_EQ(error.Message(), "is a directory");
}

// A reader that opens the file while it is replaced again and again finds
// one whole version each time, never a cut or an empty file.
TEST_P(ReplaceWaysTest, AReaderNeverSeesAPart) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows an open reader holds off the replacement "
                  "instead (it is retried)";
#endif
  const fs::path p = dir_ / "ferrow.prom";
  const std::string a(256 * 1024, 'a'), b(128 * 1024, 'b');
  base::Status error = Replace(p, a);
  ASSERT_TRUE(error.Ok()) << error.Message();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string got = Read(p);
      if (got != a && got != b) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 200; ++i) {
    error = Replace(p, i % 2 == 0 ? b : a);
    ASSERT_TRUE(error.Ok()) << error.Message();
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(Others(p), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplaceWaysTest,
                         ::testing::Values(NewFile::kNameless, NewFile::kNamed),
                         [](const ::testing::TestParamInfo<NewFile>& info) {
                           return info.param == NewFile::kNamed ? "Named"
                                                                : "Nameless";
                         });

// A process of its own that does nothing until it is ended.
class Child {
 public:
  Child() {
#ifdef _WIN32
    // This test program, held suspended: it never runs a line.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(self, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                       nullptr, nullptr, &start, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
      pid_ = info.dwProcessId;
    }
#else
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ::pause();
    }
    if (pid > 0) pid_ = static_cast<unsigned long>(pid);
#endif
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { End(); }

  unsigned long Pid() const { return pid_; }

  // Ends it and waits until it is gone.
  void End() {
    if (ended_ || pid_ == 0) return;
    ended_ = true;
#ifdef _WIN32
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 30000);
    CloseHandle(process_);
#else
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
#endif
  }

 private:
  unsigned long pid_ = 0;
  bool ended_ = false;
#ifdef _WIN32
  HANDLE process_ = nullptr;
#endif
};

TEST(TempNameTest, ReadsBackTheProcessOfItsOwnNamesOnly) {
  EXPECT_EQ(TempName("ferrow.prom", 4321, 7), ".ferrow.prom.4321.7.tmp");
  struct Case {
    const char* name;
    unsigned long pid;
  };
  const Case cases[] = {
      {".ferrow.prom.4321.7.tmp", 4321},
      {".ferrow.prom.1.0.tmp", 1},
      {"ferrow.prom.4321.7.tmp", 0},       // not hidden
      {".ferrow.prom.4321.7.tmp~", 0},     // another program's copy
      {".ferrow.prom.4321.tmp", 0},        // no serial
      {".ferrow.prom.x4321.7.tmp", 0},     // not a number
      {".ferrow.prom.-4321.7.tmp", 0},     // nor a negative one
      {".ferrow.prom.0.7.tmp", 0},         // no process has it
      {".other.prom.4321.7.tmp", 0},       // of another file
      {".ferrow.prom.old.4321.7.tmp", 0},  // of ferrow.prom.old
      {".ferrow.prom.99999999999999999999999.7.tmp", 0},
      {".ferrow.prom", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TempPid(c.name, "ferrow.prom"), c.pid) << c.name;
  }
}

// The directory a metrics file must be in when the program starts.
TEST_F(ReplaceFileTest, TellsTheDirectoryOfAFileAndWhetherItIsThere) {
  struct Case {
    const char* path;
    const char* dir;
  };
  const Case cases[] = {
      {"m.prom", ""},     {"a/m.prom", "a"}, {"a/b/m.prom", "a/b"},
      {"/m.prom", "/"},   {"a/", "a"},       {"/var/lib/m", "/var/lib"},
#ifdef _WIN32
      {"a\\m.prom", "a"}, {"a/b\\m", "a/b"},
#else
      {"a\\m.prom", ""},  // a name with a backslash in it
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.dir) << c.path;
  std::ofstream(dir_ / "file") << "x";
  EXPECT_TRUE(IsDirectory(""));
  EXPECT_TRUE(IsDirectory(dir_.string()));
  EXPECT_FALSE(IsDirectory((dir_ / "file").string()));
  EXPECT_FALSE(IsDirectory((dir_ / "missing").string()));
}

// Temporary files of runs that were killed go; those of a run that is
// still writing, and every other file, stay.
TEST_F(ReplaceFileTest, RemovesTheTempFilesOfDeadRuns) {
  Child running, ended;
  ASSERT_NE(running.Pid(), 0u);
  ASSERT_NE(ended.Pid(), 0u);
  ended.End();
  const unsigned long dead = ended.Pid(), live = running.Pid();
#ifdef _WIN32
  const unsigned long self = GetCurrentProcessId();
#else
  const unsigned long self = static_cast<unsigned long>(::getpid());
#endif

  const fs::path p = dir_ / "ferrow.prom";
  const std::string gone[] = {
      TempName("ferrow.prom", dead, 0),
      TempName("ferrow.prom", dead, 12),
      // An earlier process of the same id: this one has none yet.
      TempName("ferrow.prom", self, 3),
  };
  const std::string kept[] = {
      "ferrow.prom",
      TempName("ferrow.prom", live, 0),  // still writing
      TempName("other.prom", dead, 0),
      TempName("ferrow.prom", dead, 0) + ".keep",
      "ferrow.prom." + std::to_string(dead) + ".0.tmp",
  };
  for (const std::string& name : gone) std::ofstream(dir_ / name) << "x";
  for (const std::string& name : kept) std::ofstream(dir_ / name) << "x";
  RemoveStaleTemps(p.string());
  for (const std::string& name : gone) {
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  }
  for (const std::string& name : kept) {
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
  // Nothing to do, or nowhere to look: no harm.
  RemoveStaleTemps(p.string());
  RemoveStaleTemps((dir_ / "missing" / "ferrow.prom").string());
  EXPECT_TRUE(fs::exists(p));
}

}  // namespace
}  // namespace platform
