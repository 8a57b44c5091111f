// Host names of a test's own, for the test's process and every program it starts from then on:
// the process moves into a mount namespace of its own, where /etc/hosts is the test's file
// (and, when asked, /etc/resolv.conf names a resolver on loopback that takes every question
// and never answers). Needs root; available() says whether it could be made.
#pragma once

#include <string>
#include <vector>

#include "platform/files/unique_fd.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {

class PrivateNames {
 public:
  // Each of `names` resolves to 127.0.0.1, besides localhost.
  explicit PrivateNames(const std::vector<std::string>& names, bool deadResolver = false);
  ~PrivateNames();
  PrivateNames(const PrivateNames&) = delete;
  PrivateNames& operator=(const PrivateNames&) = delete;

  bool available() const { return problem_.empty(); }
  // Why it could not be made.
  const std::string& problem() const { return problem_; }

 private:
  bool bind(const std::filesystem::path& file, const char* over);

  TemporaryDirectory folder_;
  std::vector<std::string> mounted_;
  platform::UniqueFd resolver_;
  std::string problem_;
};

}  // namespace corvane::testing
