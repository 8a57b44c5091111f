// Starting and stopping a server program that the test runs on a loopback port of its own: the
// waiting, the refusal of a port another process took meanwhile, and the orderly stop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/process/spawned_program.h"

namespace corvane::testing {

// Starts `launch` as `program` and waits up to 30 seconds for `ready()`. False when the program
// ended saying its address is in use (the caller tries another port); throws, with
// `diagnostics()` (its logs), when it ended otherwise or did not get ready in time.
bool startServer(std::optional<SpawnedProgram>& program, const ProgramLaunch& launch,
                 std::string_view name, const std::function<bool()>& ready,
                 const std::function<std::string()>& diagnostics);

// SIGTERM, then at most 20 seconds for it to end; nothing when it is not running.
void stopServer(std::optional<SpawnedProgram>& program);

}  // namespace corvane::testing
