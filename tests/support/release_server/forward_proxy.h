// A real forward proxy for tests: Debian's tinyproxy on a free loopback port, as the test's own
// child process, with its configuration and log in a private folder. It opens CONNECT tunnels to
// 127.0.0.1 on the one port it is told, and refuses every other CONNECT with 403. Stopped and
// reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process/spawned_program.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {

class ForwardProxy {
 public:
  // Throws std::runtime_error with tinyproxy's output when it does not start.
  explicit ForwardProxy(std::uint16_t connectPort);
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", as the proxy variables name it.
  std::string address() const;

  // The targets of the CONNECT requests the proxy was asked for, in order ("127.0.0.1:47801").
  std::vector<std::string> connectTargets() const;
  std::string log() const;

 private:
  bool start(std::uint16_t connectPort);
  void stop();

  TemporaryDirectory state_;
  std::uint16_t port_ = 0;
  std::optional<SpawnedProgram> program_;
};

}  // namespace corvane::testing
