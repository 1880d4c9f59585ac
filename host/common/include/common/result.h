// The one shape of a failure in host code: what went wrong as one line, and the failing
// library's own code where a caller decides by it. Host library functions return these and
// never print; a verb of the command or the backend's main prints the line and picks the
// exit code.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tandril::host {

// What a caller may tell apart beyond the text.
enum class ErrorKind {
  kFailed,       // anything else
  kNotFound,     // the thing asked for is not there (a peripheral, the module file)
  kUnreachable,  // a server that is down: trying again later may help
};

struct Error {
  ErrorKind kind = ErrorKind::kFailed;
  std::string message;  // one line, not yet escaped
  int code = 0;         // the library's own result (a DB_* code), 0 when there is none
};

// A value, or the Error that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  [[nodiscard]] T &value() { return std::get<0>(state_); }
  [[nodiscard]] const T &value() const { return std::get<0>(state_); }
  T &operator*() { return value(); }
  const T &operator*() const { return value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }

  // Only when !ok().
  [[nodiscard]] const Error &error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success with nothing to give, or the Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const Error &error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace tandril::host
