// The application bundles the tests start, copied into a test's own folder, and what they
// report once started.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

enum class TestApp {
  window,            // the sample application: a window, open until stopped
  exitsAtOnce,       // the sample application built to end at once
  recordsArguments,  // the sample application writing <bundle>.arguments first
  probe,             // writes <bundle>.probe (see probe_app.cpp), then waits to be stopped
};

// Where the build put the bundle.
std::filesystem::path builtBundle(TestApp app);

// Copies the built bundle to `destination` (the new ".app" folder). With `identifier`, the
// copy's Info.plist carries that CFBundleIdentifier instead of the built one.
void copyApp(TestApp app, const std::filesystem::path& destination,
             std::optional<std::string> identifier = std::nullopt);

// An identifier no other test uses, so counting running copies is not disturbed by tests
// running at the same time.
std::string uniqueIdentifier(std::string_view purpose);

// The lines of `file` once it exists (the apps write it whole and rename it into place); nothing
// when it has not appeared within `timeout`.
std::optional<std::vector<std::string>> waitForLines(
    const std::filesystem::path& file,
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Stops (SIGKILL) every process whose executable lies below `folder` and waits until none runs.
void stopProcessesBelow(const std::filesystem::path& folder);

// Whether a process with this identifier exists and is not a zombie.
bool processIsAlive(int process);

}  // namespace corvane::testing
