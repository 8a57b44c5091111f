// A bundle executable that reports how it was started: it writes <bundle>.probe next to its
// bundle (arguments, the environment variable CORVANE_PROBE_MARK, open descriptors, session,
// signal mask and ignored signals) and then waits to be stopped. With the first argument
// "--exit" it writes the report and ends at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

// The standard signals (1 to 31) of a signal set in /proc/self/status, as hexadecimal. The C
// library's own real-time signals are left out: its process start marks them ignored, and every
// program using it installs its handlers again.
std::string standardSignals(const std::string& mask) {
  const unsigned long long bits = std::strtoull(mask.c_str(), nullptr, 16);
  char text[32];
  std::snprintf(text, sizeof text, "%08llx", bits & 0x7fffffffULL);
  return text;
}

std::string statusLine(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return 2;
  }
  const auto bundle = executable.parent_path().parent_path().parent_path();
  // Gathered before the report file is opened, so that only inherited descriptors appear.
  std::string report;
  for (int index = 1; index < argc; ++index) {
    report += std::string("argument ") + argv[index] + '\n';
  }
  const char* mark = std::getenv("CORVANE_PROBE_MARK");
  report += std::string("mark ") + (mark != nullptr ? mark : "(none)") + '\n';
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) {
      continue;
    }
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    report += "descriptor " + std::to_string(fd) + ' ' + (error ? "?" : target.string()) + '\n';
  }
  report += std::string("session-leader ") + (::getsid(0) == ::getpid() ? "yes" : "no") + '\n';
  report += "blocked " + standardSignals(statusLine("SigBlk")) + '\n';
  report += "ignored " + standardSignals(statusLine("SigIgn")) + '\n';

  const std::filesystem::path partial = bundle.string() + ".probe.partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << report;
  }
  std::filesystem::rename(partial, bundle.string() + ".probe", error);
  if (argc > 1 && std::string(argv[1]) == "--exit") {
    return 0;
  }
  for (;;) {
    ::pause();
  }
}
