// What reaches a console and what reaches a pipe. A console exists only
// when the test starts on one (under wine: on a terminal); the run that
// must have one sets FERROW_NEED_CONSOLE.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/output.h"

namespace platform {
namespace {

// Points both standard handles elsewhere for one test, and back.
class StdHandles {
 public:
  explicit StdHandles(HANDLE h)
      : out_(GetStdHandle(STD_OUTPUT_HANDLE)),
        err_(GetStdHandle(STD_ERROR_HANDLE)) {
    SetStdHandle(STD_OUTPUT_HANDLE, h);
    SetStdHandle(STD_ERROR_HANDLE, h);
  }
  ~StdHandles() {
    SetStdHandle(STD_OUTPUT_HANDLE, out_);
    SetStdHandle(STD_ERROR_HANDLE, err_);
  }
  StdHandles(const StdHandles&) = delete;
  StdHandles& operator=(const StdHandles&) = delete;

 private:
  HANDLE out_;
  HANDLE err_;
};

std::wstring Row(HANDLE buffer, SHORT row, DWORD width) {
  std::wstring cells(width, L'\0');
  DWORD got = 0;
  ReadConsoleOutputCharacterW(buffer, cells.data(), width, COORD{0, row}, &got);
  cells.resize(got);
  return cells;
}

TEST(ConsoleOutputTest, ShowsTheTextNotItsBytes) {
  // A screen buffer of its own, never shown: the cells can be read back.
  HANDLE buffer = CreateConsoleScreenBuffer(
      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) {
    if (std::getenv("FERROW_NEED_CONSOLE") != nullptr) {
      FAIL() << "no console, error " << GetLastError();
    }
    GTEST_SKIP() << "no console";
  }
  {
    StdHandles to(buffer);
    WriteOut("invalid argument \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"\n");
    WriteErr("x\xc3\xbc\n");
  }
  // Each line on a row of its own: the line feed alone started a new one.
  const std::wstring first = L"invalid argument \"\u00e9\u20ac\U0001F600\"";
  EXPECT_EQ(Row(buffer, 0, static_cast<DWORD>(first.size())), first);
  EXPECT_EQ(Row(buffer, 1, 2), L"x\u00fc");
  CloseHandle(buffer);
}

TEST(PipeOutputTest, GetsTheBytesUnchanged) {
  const std::string cases[] = {
      "plain\n",
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n",
      "no CR\n\nadded\n",
      "\xff\xfe not text\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    {
      StdHandles to(w);
      WriteOut(text);
      WriteErr(text);
    }
    CloseHandle(w);
    std::string got;
    char buf[256];
    DWORD n = 0;
    while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) {
      got.append(buf, n);
    }
    CloseHandle(r);
    EXPECT_EQ(got, text + text);
  }
}

}  // namespace
}  // namespace platform
