/*
 * Runs a set of child programs for a test and gathers their output. Daemons are kept in a list in
 * starting order; waitUntil() polls that list beside the caller's condition, and the destructor
 * empties it from the back. Set-up commands run to their end and never join the list. When a
 * command fails or a wait is cut short, the exception carries the log text collected below one
 * folder.
 */
#include "tests/support/object_store/store_daemons.h"

#include <signal.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/support/object_store/store_files.h"

namespace corvane::testing {

StoreDaemons::StoreDaemons(std::filesystem::path logs) : logs_(std::move(logs)) {
  std::filesystem::create_directories(logs_);
}

StoreDaemons::~StoreDaemons() {
  // The last started depends on the ones before it: stop it first.
  while (!daemons_.empty()) {
    daemons_.back().program->signal(SIGTERM);
    daemons_.back().program->finish(std::chrono::seconds(10));
    daemons_.pop_back();
  }
}

void StoreDaemons::start(const std::string& name, const std::vector<std::string>& command) {
  ProgramLaunch launch;
  launch.command = command;
  launch.outputFile = logs_ / (name + ".out");
  launch.ownProcessGroup = true;
  daemons_.push_back({name, std::make_unique<SpawnedProgram>(launch)});
}

ProgramRun StoreDaemons::run(const std::string& what, const std::vector<std::string>& command) {
  // The first element is the program and the rest are its arguments, so `command` must not be
  // empty.
  ProgramRun run = runProgram(command.front(), {command.begin() + 1, command.end()});
  if (run.status != 0) {
    throw std::runtime_error(what + " failed with status " + std::to_string(run.status) + ":\n" +
                             run.output + run.error + "\n" + logs());
  }
  return run;
}

void StoreDaemons::waitUntil(const std::string& what, const std::function<bool()>& ready,
                             std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at before ready(), so a daemon that died is reported at once and not after the whole
    // limit. Status 0 counts as well: a daemon has to stay in the foreground.
    for (Daemon& daemon : daemons_) {
      if (const auto status = daemon.program->poll()) {
        throw std::runtime_error(daemon.name + " ended with status " + std::to_string(*status) +
                                 " while waiting for " + what + ":\n" + logs());
      }
    }
    if (ready()) {
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error(what + " did not happen within " + std::to_string(limit.count()) +
                               " s:\n" + logs());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string StoreDaemons::logs() const {
  std::string text;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(logs_, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) {
      break;
    }
    const auto extension = it->path().extension();
    if (it->is_regular_file() && (extension == ".out" || extension == ".log")) {
      std::string content = readStoreFile(it->path());
      // Keeps the end of a long log: of 10000 bytes, those from offset 6000 on, after "...".
      if (content.size() > 4000) {
        content = "..." + content.substr(content.size() - 4000);
      }
      text += "--- " + it->path().filename().string() + "\n" + content + "\n";
    }
  }
  return text;
}

}  // namespace corvane::testing
