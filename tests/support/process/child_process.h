// Runs part of a test in a forked child: as the unprivileged user, or in a private mount
// namespace. The body's text comes back to the test; a child that cannot be set up says why.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace corvane::testing {

// The user tests of permission refusals run as ("nobody").
inline constexpr uid_t unprivilegedUser = 65534;
inline constexpr gid_t unprivilegedGroup = 65534;

struct ChildOutcome {
  // What the body returned; absent when the child could not be prepared.
  std::optional<std::string> result;
  // Why it could not be prepared (for GTEST_SKIP), or how the child ended abnormally.
  std::string problem;
};

// Forks; in the child runs `prepare` (an empty answer means ready, anything else is the reason it
// is not) and then `body`, and sends the body's text back. The child never returns into the
// test. Fork only while the test has no other threads.
ChildOutcome runInChild(const std::function<std::string()>& prepare,
                        const std::function<std::string()>& body);

// The body runs with real, effective and saved user and group 65534 and no supplementary groups.
ChildOutcome runAsUnprivilegedUser(const std::function<std::string()>& body);

// The body runs in a mount namespace of its own (mounts made there vanish with the child).
ChildOutcome runWithPrivateMounts(const std::function<std::string()>& body);

// Mounts a small tmpfs (`size` as the tmpfs option takes it) at `folder`; inside
// runWithPrivateMounts only. Empty text on success.
std::string mountTemporaryFileSystem(const std::string& folder, const std::string& size = "1m");

}  // namespace corvane::testing
