#ifndef FERROW_BASE_RESULT_H_
#define FERROW_BASE_RESULT_H_

#include <optional>
#include <string>
#include <utility>

#include "base/status.h"

namespace base {

// What an operation that makes a value and can fail returns: the value, or
// the failure's Status (never ok).
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  // status must not be ok: a Result without a value has a reason.
  Result(Status status) : error_(std::move(status)) {}

  bool Ok() const { return value_.has_value(); }
  // Why there is no value; ok when there is one.
  const Status& Error() const { return error_; }
  const std::string& Message() const { return error_.Message(); }

  // The value; only when Ok().
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status error_;
};

}  // namespace base

#endif  // FERROW_BASE_RESULT_H_
