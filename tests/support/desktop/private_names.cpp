/*
 * Replaces the system's name files by bind mounts that only a private mount namespace sees. The
 * constructor goes from writing the files to leaving the old namespace to mounting, and stops at
 * the first step that fails. It does not throw for these steps: the reason stays in problem_,
 * which available() reads.
 */
#include "tests/support/desktop/private_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace corvane::testing {
namespace {

bool writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

PrivateNames::PrivateNames(const std::vector<std::string>& names, bool deadResolver) {
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  for (const std::string& name : names) {
    hosts += "127.0.0.1 " + name + "\n";
  }
  if (!writeText(folder_ / "hosts", hosts) ||
      !writeText(folder_ / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n")) {
    problem_ = "cannot write the name files";
    return;
  }
  // unshare moves the calling thread; threads and programs it starts later follow. The new
  // namespace begins with the old one's sharing between mounts, so "/" is made private throughout,
  // or the mounts below could spread back to the host.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    problem_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
    return;
  }
  if (!bind(folder_ / "hosts", "/etc/hosts")) {
    return;
  }
  if (deadResolver) {
    // A resolver that takes every question into its queue and never reads it: a lookup waits
    // for its time-out instead of learning at once that nobody listens.
    resolver_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(53);
    if (!resolver_ ||
        ::bind(resolver_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      problem_ = std::string("no resolver port: ") + std::strerror(errno);
      return;
    }
    // Mounted only once the port is held. With timeout:5 and attempts:2 a query gives up after
    // about ten seconds. If the mount fails, bind() has already set problem_.
    bind(folder_ / "resolv.conf", "/etc/resolv.conf");
  }
}

PrivateNames::~PrivateNames() {
  // Undone in reverse order, and before folder_ is destroyed with the files behind the mounts.
  // MNT_DETACH works even while a file is still open.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
    ::umount2(it->c_str(), MNT_DETACH);
  }
}

bool PrivateNames::bind(const std::filesystem::path& file, const char* over) {
  if (::mount(file.c_str(), over, nullptr, MS_BIND, nullptr) != 0) {
    problem_ = std::string("cannot bind ") + over + ": " + std::strerror(errno);
    return false;
  }
  // Recorded only after the mount succeeded, so the destructor unmounts nothing it did not mount.
  mounted_.emplace_back(over);
  return true;
}

}  // namespace corvane::testing
