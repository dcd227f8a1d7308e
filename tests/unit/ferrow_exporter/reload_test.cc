#include "ferrow_exporter/reload.h"

#include <gtest/gtest.h>

#include "ferrow_exporter/targets_check.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ferrow_exporter {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

TargetEntry E(const char* key, Labels labels = {}) {
  return {*probe::ParseTargetKey(key).key, std::move(labels)};
}

std::vector<std::string> Keys(const std::vector<TargetEntry>& entries) {
  std::vector<std::string> out;
  for (const TargetEntry& e : entries) out.push_back(e.key.Text());
  return out;
}

TEST(ReloadDiffTest, KeptRemovedAdded) {
  using Set = std::vector<TargetEntry>;
  using Names = std::vector<std::string>;
  const struct {
    const char* what;
    Set before, after;
    Names kept, removed, added;
  } cases[] = {
      {"nothing", {}, {}, {}, {}, {}},
      {"first load", {}, {E("a:1"), E("b:1")}, {}, {}, {"a:1", "b:1"}},
      {"all gone", {E("a:1"), E("b:1")}, {}, {}, {"a:1", "b:1"}, {}},
      {"same",
       {E("a:1", Labels{{"e", "1"}})},
       {E("a:1", Labels{{"e", "1"}})},
       {"a:1"},
       {},
       {}},
      {"one out, one in, order of the new set",
       {E("a:1"), E("b:1"), E("c:1")},
       {E("d:1"), E("c:1"), E("a:1")},
       {"c:1", "a:1"},
       {"b:1"},
       {"d:1"}},
      {"a label changed: out and in again",
       {E("a:1", Labels{{"e", "1"}}), E("b:1")},
       {E("a:1", Labels{{"e", "2"}}), E("b:1")},
       {"b:1"},
       {"a:1"},
       {"a:1"}},
      {"a label added",
       {E("a:1")},
       {E("a:1", Labels{{"e", "1"}})},
       {},
       {"a:1"},
       {"a:1"}},
      {"labels reordered: the same set",
       {E("a:1", Labels{{"x", "1"}, {"y", "2"}})},
       {E("a:1", Labels{{"y", "2"}, {"x", "1"}})},
       {"a:1"},
       {},
       {}},
      {"a value moved to another name",
       {E("a:1", Labels{{"x", "1"}, {"y", "2"}})},
       {E("a:1", Labels{{"x", "2"}, {"y", "1"}})},
       {},
       {"a:1"},
       {"a:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TargetDiff d = Diff(c.before, c.after);
    EXPECT_EQ(Keys(d.kept), c.kept);
    EXPECT_EQ(Keys(d.removed), c.removed);
    EXPECT_EQ(Keys(d.added), c.added);
  }
  // A kept target keeps the labels as the page shows them already.
  const TargetDiff d = Diff({E("a:1", Labels{{"x", "1"}, {"y", "2"}})},
                            {E("a:1", Labels{{"y", "2"}, {"x", "1"}})});
  ASSERT_EQ(d.kept.size(), 1u);
  EXPECT_EQ(d.kept[0].labels, (Labels{{"x", "1"}, {"y", "2"}}));
}

class FileWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("ferrow-watch-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "targets").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  // The time the file system keeps, set by hand: a quick edit can leave it.
  void SetTime(std::filesystem::file_time_type t) {
    std::filesystem::last_write_time(path_, t);
  }

  std::filesystem::path dir_;
  std::string path_;
};

// A look at t and another kSettleNs later: what the second gives (the
// first never gives a change).
std::optional<FileWatch::Reading> Settle(FileWatch& watch, std::int64_t* t) {
  if (watch.Settled(*t)) return FileWatch::Reading{};  // fails the caller
  *t += kSettleNs;
  return watch.Settled(*t);
}

TEST_F(FileWatchTest, SeesEachKindOfChangeOnce) {
  FileWatch watch(path_);
  std::int64_t t = 0;
  // Nothing there, nothing taken: no change.
  EXPECT_FALSE(Settle(watch, &t));
  Write("a:1\n");
  std::optional<FileWatch::Reading> r = Settle(watch, &t);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->text.Ok()) << r->text.Message();
  EXPECT_EQ(*r->text, "a:1\n");
  watch.Taken(r->stamp);
  EXPECT_FALSE(Settle(watch, &t));

  const auto when = std::filesystem::last_write_time(path_);
  // The same size and time, another content.
  Write("b:1\n");
  SetTime(when);
  r = Settle(watch, &t);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->text, "b:1\n");
  watch.Taken(r->stamp);
  EXPECT_FALSE(Settle(watch, &t));
  // The same content, another time.
  SetTime(when + std::chrono::seconds(3));
  r = Settle(watch, &t);
  ASSERT_TRUE(r);
  watch.Taken(r->stamp);
  // Another size within the same time.
  Write("b:1\nc:1\n");
  SetTime(when + std::chrono::seconds(3));
  r = Settle(watch, &t);
  ASSERT_TRUE(r);
  watch.Taken(r->stamp);
  EXPECT_FALSE(Settle(watch, &t));
  // Gone, and told as a failed read once.
  std::filesystem::remove(path_);
  r = Settle(watch, &t);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->text.Ok());
  EXPECT_EQ(r->text.Message(), "no such file or directory");
  watch.Taken(r->stamp);
  EXPECT_FALSE(Settle(watch, &t));
  Write("b:1\nc:1\n");
  EXPECT_TRUE(Settle(watch, &t));
}

// A file being written is read once it has stayed the same for a second,
// however long that takes, and as it is then.
TEST_F(FileWatchTest, WaitsForTheWriter) {
  FileWatch watch(path_);
  Write("a:1\n");
  watch.Taken(watch.Read().stamp);
  const auto when = std::filesystem::last_write_time(path_);
  std::int64_t t = 0;
  Write("");  // truncated, the writer about to write
  EXPECT_FALSE(watch.Settled(t));
  t += kSettleNs / 2;
  Write("a:1\nb:1\n");
  EXPECT_FALSE(watch.Settled(t));
  // Unchanged, but not yet for a second.
  t += kSettleNs - 1;
  EXPECT_FALSE(watch.Settled(t));
  t += 1;
  std::optional<FileWatch::Reading> r = watch.Settled(t);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->text, "a:1\nb:1\n");
  watch.Taken(r->stamp);

  // Back to the state taken before it settles: nothing to read.
  const std::string taken = *r->text;
  const auto taken_time = std::filesystem::last_write_time(path_);
  Write("c:1\n");
  SetTime(when);
  EXPECT_FALSE(watch.Settled(t += kSettleNs));
  Write(taken);
  SetTime(taken_time);
  EXPECT_FALSE(watch.Settled(t += kSettleNs));
  EXPECT_FALSE(watch.Settled(t += kSettleNs));
  // Changing at every look: never read.
  for (int i = 0; i < 5; ++i) {
    Write(taken + std::string(static_cast<std::size_t>(i) + 1, '#'));
    EXPECT_FALSE(watch.Settled(t += kSettleNs)) << i;
  }
  // A request reads at once, and what it took is no change to settle.
  r = watch.Read();
  watch.Taken(r->stamp);
  EXPECT_FALSE(Settle(watch, &t));
}

// A file as a stat and a read see it, and a clock, all set by hand, so
// that a look is seen to read or not.
struct FakeFile {
  FakeFile() {
    stat.exists = stat.regular = true;
    stat.device = 1;
    stat.inode = 7;
    stat.size = text.size();
    stat.mtime_ns = stat.ctime_ns = kT0;
  }
  FileAccess Access() {
    FileAccess a;
    a.stat = [this](const std::string&) { return stat; };
    a.stamp = [this](const std::string&) {
      FileStamp s;
      s.exists = stat.exists;
      s.mtime = std::filesystem::file_time_type(
          std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
              std::chrono::nanoseconds(stat.mtime_ns)));
      s.size = stat.size;
      return s;
    };
    a.read = [this](const std::string&) -> base::Result<std::string> {
      ++reads;
      if (!stat.exists) return base::Status::Io("no such file or directory");
      return text;
    };
    a.wall_ns = [this] { return wall_ns; };
    return a;
  }

  static constexpr std::int64_t kT0 = 1'700'000'000'000'000'000;
  platform::FileStat stat;
  std::string text = "a:1\n";
  std::int64_t wall_ns = kT0;
  int reads = 0;
};

// After the file is taken and looked at once, a change, and three looks a
// second apart: whether the change is read, and how many reads that took.
TEST(FileWatchLookTest, ReadsOnlyWhatMayHaveChanged) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const struct {
    const char* what;
    std::int64_t first_look;  // after the file's last change
    void (*edit)(FakeFile&);
    bool seen;
    int reads;
  } cases[] = {
      // A look costs a stat alone.
      {"unchanged, last read well after its change", 5 * kSecond,
       [](FakeFile&) {}, false, 0},
      // Until a look comes kTrustedNs after the change: 1.2 s, 2.2 s.
      {"unchanged, last read too soon after its change", kSecond / 5,
       [](FakeFile&) {}, false, 2},
      // Rewritten within the tick of the file's clock that the last read
      // was in: the same size and times, another content.
      {"same size and times, read within their tick", kSecond / 5,
       [](FakeFile& f) { f.text = "b:1\n"; }, true, 2},
      // The content's time set back (touch -d, cp -p): its record's time
      // is the look's. Read at 6 s, 7 s (settled) and 8 s (1.5 s after the
      // record's change, which is not yet trusted).
      {"same size, time set back", 5 * kSecond,
       [](FakeFile& f) {
         f.text = "b:1\n";
         f.stat.ctime_ns = f.wall_ns + kSecond / 2;
       },
       true, 3},
      // Another file renamed over it, with the old one's size and times.
      {"another file, same size and times", 5 * kSecond,
       [](FakeFile& f) {
         f.text = "b:1\n";
         f.stat.inode = 8;
       },
       true, 2},
      {"another file system", 5 * kSecond,
       [](FakeFile& f) {
         f.text = "b:1\n";
         f.stat.device = 2;
       },
       true, 2},
      {"a nanosecond later", 5 * kSecond,
       [](FakeFile& f) {
         f.text = "b:1\n";
         f.stat.mtime_ns += 1;
         f.stat.ctime_ns += 1;
       },
       true, 2},
      {"another size", 5 * kSecond,
       [](FakeFile& f) {
         f.text = "b:1\nc:1\n";
         f.stat.size = f.text.size();
       },
       true, 2},
      // Only the record changed (chmod): read, but the same file.
      {"same content, its record changed", 5 * kSecond,
       [](FakeFile& f) { f.stat.ctime_ns = f.wall_ns + kSecond / 2; }, false,
       3},
      {"removed", 5 * kSecond, [](FakeFile& f) { f.stat = {}; }, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFile file;
    file.wall_ns = FakeFile::kT0 + c.first_look;
    FileWatch watch("targets", file.Access());
    watch.Taken(watch.Read().stamp);
    std::int64_t t = 0;
    EXPECT_FALSE(watch.Settled(t));
    EXPECT_EQ(file.reads, 2);
    c.edit(file);
    file.reads = 0;
    bool seen = false;
    for (int look = 0; look < 3; ++look) {
      file.wall_ns += kSecond;
      if (std::optional<FileWatch::Reading> r = watch.Settled(t += kSettleNs)) {
        EXPECT_FALSE(seen) << "seen twice";
        seen = true;
        EXPECT_EQ(r->text.Ok(), file.stat.exists);
        if (r->text.Ok()) {
          EXPECT_EQ(*r->text, file.text);
        }
        watch.Taken(r->stamp);
      }
    }
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(file.reads, c.reads);
  }
}

TEST_F(FileWatchTest, ReadFaults) {
  base::Result<std::string> text = ReadFile((dir_ / "none").string());
  EXPECT_FALSE(text.Ok());
  EXPECT_EQ(text.Message(), "no such file or directory");
  text = ReadFile(dir_.string());
  EXPECT_FALSE(text.Ok());
  EXPECT_EQ(text.Message(), "is a directory");
#ifndef _WIN32
  text = ReadFile("/dev/null");
  EXPECT_FALSE(text.Ok());
  EXPECT_EQ(text.Message(), "not a regular file");
  // Followed: the file behind the link is read.
  Write("a:1\n");
  std::filesystem::create_symlink(path_, dir_ / "link");
  text = ReadFile((dir_ / "link").string());
  ASSERT_TRUE(text.Ok()) << text.Message();
  EXPECT_EQ(*text, "a:1\n");
#endif
  Write(std::string(kLargestFile + 1, '#'));
  text = ReadFile(path_);
  EXPECT_FALSE(text.Ok());
  EXPECT_EQ(text.Message(), "larger than 64 MiB");
  Write("");
  text = ReadFile(path_);
  ASSERT_TRUE(text.Ok()) << text.Message();
  EXPECT_EQ(*text, "");
}

}  // namespace
}  // namespace ferrow_exporter

namespace ferrow_exporter {
namespace {

std::vector<std::string> Paths(const TargetsWatch::Reading& r) {
  std::vector<std::string> out;
  for (const TargetsWatch::Source& f : r.files) out.push_back(f.path);
  return out;
}

// A directory stands for its targets files, by name, and a file come into
// it or gone from it is a change of the set, as an edit is.
TEST_F(FileWatchTest, DirectoriesOfTargetsFiles) {
  const std::filesystem::path d = dir_ / "targets.d";
  std::filesystem::create_directories(d / "below.targets");
  const auto put = [](const std::filesystem::path& p, const char* text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  };
  put(d / "b.json", R"([{"targets": ["b:1"]}])");
  put(d / "a.targets", "a:1\nc:1\n");
  put(d / ".hidden.targets", "h:1\n");
  put(d / "notes.txt", "n:1\n");
  put(d / "below.targets" / "x.targets", "x:1\n");
  put(path_, "t:1\n");
  const std::string dir = d.string();
  TargetsWatch watch({path_, dir});
  TargetsWatch::Reading r = watch.Read();
  EXPECT_EQ(Paths(r), (std::vector<std::string>{path_, dir + "/a.targets",
                                                dir + "/b.json"}));
  // Named again in its directory, a file is read once.
  EXPECT_EQ(Paths(TargetsWatch({dir + "/b.json", dir}).Read()),
            (std::vector<std::string>{dir + "/b.json", dir + "/a.targets"}));
  watch.Taken(r);
  std::int64_t t = 0;
  EXPECT_FALSE(watch.Settled(t));
  t += kSettleNs;
  EXPECT_FALSE(watch.Settled(t));

  put(d / "c.yml", "- targets: [y:1]\n");
  EXPECT_FALSE(watch.Settled(t));
  t += kSettleNs / 2;
  EXPECT_FALSE(watch.Settled(t));  // not yet settled
  t += kSettleNs / 2;
  std::optional<TargetsWatch::Reading> changed = watch.Settled(t);
  ASSERT_TRUE(changed);
  EXPECT_EQ(Paths(*changed),
            (std::vector<std::string>{path_, dir + "/a.targets",
                                      dir + "/b.json", dir + "/c.yml"}));
  ASSERT_TRUE(changed->files[3].reading.text.Ok());
  EXPECT_EQ(*changed->files[3].reading.text, "- targets: [y:1]\n");
  watch.Taken(*changed);
  t += kSettleNs;
  EXPECT_FALSE(watch.Settled(t));

  std::filesystem::remove(d / "a.targets");
  EXPECT_FALSE(watch.Settled(t));
  t += kSettleNs;
  changed = watch.Settled(t);
  ASSERT_TRUE(changed);
  EXPECT_EQ(Paths(*changed),
            (std::vector<std::string>{path_, dir + "/b.json", dir + "/c.yml"}));
  watch.Taken(*changed);

  // A directory gone is a fault of the reading, told as a file's.
  std::filesystem::remove_all(d);
  EXPECT_FALSE(watch.Settled(t));
  t += kSettleNs;
  changed = watch.Settled(t);
  ASSERT_TRUE(changed);
  EXPECT_EQ(Paths(*changed), (std::vector<std::string>{path_, dir}));
  ASSERT_FALSE(changed->files[1].reading.text.Ok());
  EXPECT_EQ(changed->files[1].reading.text.Message(),
            "no such file or directory");
}

// The set of several files: their targets in order, each once across all;
// a path that gives none is a mistake even beside the others.
TEST_F(FileWatchTest, FleetOfSeveralFiles) {
  const std::filesystem::path d = dir_ / "d";
  const std::filesystem::path empty = dir_ / "empty";
  std::filesystem::create_directories(d);
  std::filesystem::create_directories(empty);
  const auto put = [](const std::filesystem::path& p, const char* text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  };
  put(path_, "t:1\n");
  put(d / "b.targets", "b:1\n");
  put(d / "a.targets", "a:1\n");
  const std::vector<std::string> paths = {path_, d.string()};
  TargetsRead got = FleetTargets(TargetsWatch(paths).Read(), paths,
                                 {*probe::ParseTargetKey("c:1").key}, 10);
  ASSERT_TRUE(got.Ok()) << got.fault.Message();
  EXPECT_EQ(Keys(got.entries), (std::vector<std::string>{"t:1", "a:1", "b:1"}));

  put(d / "b.targets", "b:1\nt:1\nc:1\n");
  const std::vector<std::string> more = {path_, d.string(), empty.string()};
  got = FleetTargets(TargetsWatch(more).Read(), more,
                     {*probe::ParseTargetKey("c:1").key}, 10);
  const std::string b = InDirectory(d.string(), "b.targets");
  EXPECT_EQ(got.fault.Message(),
            b + ":2: target \"t:1\" repeated (first in " + path_ + ":1)\n" + b +
                ":3: target \"c:1\" repeated (first on the command line)");
  put(d / "b.targets", "b:1\n");
  got = FleetTargets(TargetsWatch(more).Read(), more, {}, 10);
  EXPECT_EQ(got.fault.Message(), empty.string() + ": no targets");
}

}  // namespace
}  // namespace ferrow_exporter
