// The daemons of one store, started in order and stopped in reverse when the set goes: each one
// a child of the test that cannot outlive it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process/spawned_program.h"
#include "tests/support/tools/run_program.h"

namespace corvane::testing {

class StoreDaemons {
 public:
  // Logs of every daemon (and of every set-up command) go below `logs`.
  explicit StoreDaemons(std::filesystem::path logs);
  ~StoreDaemons();
  StoreDaemons(const StoreDaemons&) = delete;
  StoreDaemons& operator=(const StoreDaemons&) = delete;

  // Starts `command` as the daemon `name`, its output in LOGS/NAME.out.
  void start(const std::string& name, const std::vector<std::string>& command);
  // Runs a set-up command to its end; throws with its output and every log when it fails.
  ProgramRun run(const std::string& what, const std::vector<std::string>& command);
  // Polls `ready` (every 100 ms) for at most `limit`; throws with every log when a daemon ended
  // or the limit passed.
  void waitUntil(const std::string& what, const std::function<bool()>& ready,
                 std::chrono::seconds limit = std::chrono::seconds(120));
  // Every daemon's output and every log file below LOGS, for a failure message.
  std::string logs() const;

 private:
  struct Daemon {
    std::string name;
    std::unique_ptr<SpawnedProgram> program;
  };
  std::filesystem::path logs_;
  std::vector<Daemon> daemons_;
};

}  // namespace corvane::testing
