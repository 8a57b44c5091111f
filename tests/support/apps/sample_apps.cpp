/*
 * Supplies tests with private copies of the built app bundles and tells them what became of the
 * processes started from those copies. A test copies a bundle into its own folder, may give it a
 * fresh identifier, starts it, waits for its report file and finally kills whatever runs below
 * that folder. Processes are found by executable path through /proc, so no pid has to be
 * remembered.
 */
#include "tests/support/apps/sample_apps.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/apps/process_bundle.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path fixtures = CORVANE_TEST_APPS_DIR;

// The trailing slash keeps the match to whole folder names: "/tmp/a/" is no prefix of "/tmp/ab/x".
// A process whose executable cannot be read is passed over.
std::vector<int> processesBelow(const std::filesystem::path& folder) {
  std::error_code error;
  const auto root = std::filesystem::weakly_canonical(folder, error).string() + "/";
  std::vector<int> found;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    int process = 0;
    const auto [last, parseError] =
        std::from_chars(name.data(), name.data() + name.size(), process);
    // Only names that are numbers to their last character are pids; "self" or "12x" is skipped.
    if (parseError != std::errc() || last != name.data() + name.size()) {
      continue;
    }
    const auto executable = platform::processExecutable(process);
    if (executable && executable->string().rfind(root, 0) == 0) {
      found.push_back(process);
    }
  }
  return found;
}

}  // namespace

std::filesystem::path builtBundle(TestApp app) {
  switch (app) {
    case TestApp::window:
      return fixtures / "window/Corvane.app";
    case TestApp::exitsAtOnce:
      return fixtures / "exit/Corvane.app";
    case TestApp::recordsArguments:
      return fixtures / "record/Corvane.app";
    case TestApp::probe:
      return fixtures / "probe/Probe.app";
  }
  // Reached only by a value outside the enumeration.
  throw std::logic_error("unknown test app");
}

void copyApp(TestApp app, const std::filesystem::path& destination,
             std::optional<std::string> identifier) {
  const auto source = builtBundle(app);
  std::filesystem::create_directories(destination.parent_path());
  std::filesystem::copy(
      source, destination,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  // Edits the copy's plist as text, so the key and its value must be laid out exactly as in `key`,
  // newline and tab included. The replaced span runs from after "<string>" to the next "<".
  if (identifier) {
    const auto plist = destination / "Contents/Info.plist";
    std::string text = readFile(plist);
    const std::string key = "<key>CFBundleIdentifier</key>\n\t<string>";
    const auto at = text.find(key);
    if (at == std::string::npos) {
      throw std::runtime_error("no identifier in " + plist.string());
    }
    const auto start = at + key.size();
    text.replace(start, text.find('<', start) - start, *identifier);
    writeFile(plist, text);
  }
}

std::string uniqueIdentifier(std::string_view purpose) {
  // The pid separates test processes running together, and the atomic counter separates calls and
  // threads within one.
  static std::atomic<int> counter{0};
  return "app.corvane.test." + std::string(purpose) + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter++);
}

std::optional<std::vector<std::string>> waitForLines(const std::filesystem::path& file,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Existence is enough to start reading because the file is renamed into place complete.
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Scans afresh each round, so a process started during the killing is caught by the next one. The
// wait is bounded: after 60 seconds it returns whatever still runs.
void stopProcessesBelow(const std::filesystem::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    const auto running = processesBelow(folder);
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    for (const int process : running) {
      ::kill(process, SIGKILL);
    }
    std::this_thread::sleep_for(10ms);
  }
}

bool processIsAlive(int process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/stat");
  std::string content;
  if (!std::getline(status, content)) {
    return false;
  }
  // "pid (name) S ...": the state follows the last parenthesis.
  const auto close = content.rfind(')');
  // Searching from the end copes with a name holding parentheses: in "12 (a) b) S" the last one is
  // at index 8 and the state at 10.
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z' &&
         content[close + 2] != 'X';
}

}  // namespace corvane::testing
