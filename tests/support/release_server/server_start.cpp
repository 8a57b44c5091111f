/*
 * Launches a server process, polls it every 10 milliseconds until it is ready, has ended or runs
 * out of time, and stops it again. The caller's optional holds the process, and an empty one means
 * that no server is running.
 */
#include "tests/support/release_server/server_start.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

bool startServer(std::optional<SpawnedProgram>& program, const ProgramLaunch& launch,
                 std::string_view name, const std::function<bool()>& ready,
                 const std::function<std::string()>& diagnostics) {
  program.emplace(launch);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    // The exit check comes before ready(): another process listening on the same port could make
    // ready() succeed although this program has already ended.
    if (program->poll()) {
      program.reset();
      const std::string reasons = diagnostics();
      if (reasons.find("Address already in use") != std::string::npos) {
        return false;
      }
      throw std::runtime_error(std::string(name) + " did not start:\n" + reasons);
    }
    if (ready()) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stopServer(program);
      throw std::runtime_error(std::string(name) + " did not start within 30 seconds:\n" +
                               diagnostics());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void stopServer(std::optional<SpawnedProgram>& program) {
  if (!program) {
    return;
  }
  program->signal(SIGTERM);
  program->finish(std::chrono::seconds(20));
  program.reset();
}

}  // namespace corvane::testing
