// An environment variable of the whole test process, put back as it was when a test is done with
// it: a test that points TMPDIR somewhere of its own must not leave the next test, in the same
// process, making its folders in a folder that is gone.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::testing {

class RestoredEnvironmentVariable {
 public:
  // Remembers the variable's value now; `value`, when given, replaces it at once.
  explicit RestoredEnvironmentVariable(std::string name,
                                       std::optional<std::string> value = std::nullopt)
      : name_(std::move(name)) {
    if (const char* before = std::getenv(name_.c_str())) {
      before_ = before;
    }
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    }
  }
  ~RestoredEnvironmentVariable() {
    if (before_) {
      ::setenv(name_.c_str(), before_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  RestoredEnvironmentVariable(const RestoredEnvironmentVariable&) = delete;
  RestoredEnvironmentVariable& operator=(const RestoredEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

}  // namespace corvane::testing
