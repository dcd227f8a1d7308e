#ifndef FERROW_BASE_STATUS_H_
#define FERROW_BASE_STATUS_H_

#include <string>
#include <string_view>
#include <utility>

namespace base {

// What an operation that can fail returns: ok, or a code that says what
// kind of failure it was and a message for the user. The message is short
// and lower case, without the program's name, as it follows a colon ("cannot
// open x: no such file or directory"); the caller adds what it was doing.
class Status {
 public:
  enum class Code {
    kOk,
    kIo,           // an input, output or file failed
    kUnavailable,  // a resource could not be had: an address, a thread
    kInvalid,      // what was given is not valid: an option, a file's text
  };

  Status() = default;  // ok
  static Status Io(std::string message) {
    return {Code::kIo, std::move(message)};
  }
  static Status Unavailable(std::string message) {
    return {Code::kUnavailable, std::move(message)};
  }
  static Status Invalid(std::string message) {
    return {Code::kInvalid, std::move(message)};
  }

  bool Ok() const { return code_ == Code::kOk; }
  bool IsIo() const { return code_ == Code::kIo; }
  const std::string& Message() const { return message_; }

  // The same failure told as part of what the caller was doing:
  // "cannot write F" + ": " + message. Ok stays ok.
  Status Within(std::string_view doing) const {
    if (Ok()) return {};
    return {code_, std::string(doing) + ": " + message_};
  }

 private:
  Status(Code code, std::string message)
      : code_(code), message_(std::move(message)) {}

  Code code_ = Code::kOk;
  std::string message_;
};

}  // namespace base

#endif  // FERROW_BASE_STATUS_H_
