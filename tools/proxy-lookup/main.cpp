// corvane-proxy-lookup URL
//
// Asks libproxy which proxies the desktop's settings give for URL, and prints, one a line:
//   source gnome|kde|none   whose settings libproxy reads in this session
//   pac ADDRESS             the settings name a PAC file (or "wpad": it is found by WPAD)
//   proxy ANSWER            each of libproxy's answers, in its order
// Exit status 0 with that; 2 is wrong usage. The installer runs it as a child with a deadline,
// because libproxy can block without end (a PAC download has no time-out of its own), and a
// child can be ended where a library call cannot. It keeps SIGTERM's default action, so that
// ending it is immediate. Answers may carry credentials: they go to standard output only, once
// everything is known, and never to standard error.
#include <fcntl.h>
#include <poll.h>
#include <proxy.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct FactoryFree {
  void operator()(pxProxyFactory* factory) const { px_proxy_factory_free(factory); }
};
struct AnswersFree {
  void operator()(char** answers) const { px_proxy_factory_free_proxies(answers); }
};

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The desktop whose settings libproxy 0.4 reads, by the variables its plugins look at.
std::string desktopSource() {
  const std::string session = variable("DESKTOP_SESSION");
  if (session == "gnome" || session == "gnome-wayland" || session == "mate" ||
      !variable("GNOME_DESKTOP_SESSION_ID").empty()) {
    return "gnome";
  }
  if (variable("KDE_FULL_SESSION") == "true") {
    return "kde";
  }
  return "none";
}

// One value read with a desktop's own tool (its whole standard output, trimmed), with this
// program's environment; nothing when the tool is missing, fails or takes longer than
// `settingTimeLimit` (the answers still come from libproxy, only their source is then less
// precise). The tool is ended with its process group.
constexpr auto settingTimeLimit = std::chrono::seconds(2);

std::optional<std::string> readSetting(const char* tool,
                                       const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(tool)};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, tool, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  std::string value;
  bool complete = false;
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + settingTimeLimit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd watch{ends[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) == 0) {
        break;  // too slow: ended below
      }
      char buffer[4096];
      const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
      if (got > 0) {
        value.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        complete = true;
        break;
      } else if (errno != EINTR) {
        break;
      }
    }
    if (!complete) {
      ::kill(-pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    complete = complete && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ::close(ends[0]);
  if (!complete) {
    return std::nullopt;
  }
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
    value.pop_back();
  }
  return value;
}

// GSettings prints strings quoted: 'auto'.
std::string unquoted(std::string value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Where the desktop's automatic setting takes its PAC file from: an address, "wpad", or nothing
// for a manual setting or none.
std::optional<std::string> pacSource(const std::string& desktop) {
  if (desktop == "gnome") {
    const auto mode = readSetting("/usr/bin/gsettings", {"get", "org.gnome.system.proxy", "mode"});
    if (!mode || unquoted(*mode) != "auto") {
      return std::nullopt;
    }
    const auto address =
        readSetting("/usr/bin/gsettings", {"get", "org.gnome.system.proxy", "autoconfig-url"});
    const std::string pac = address ? unquoted(*address) : std::string();
    return pac.empty() ? std::string("wpad") : pac;
  }
  if (desktop == "kde") {
    auto key = [](const char* name) {
      return readSetting("/usr/bin/kreadconfig5",
                         {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", name});
    };
    const auto type = key("ProxyType");
    if (type && *type == "2") {
      const auto script = key("Proxy Config Script");
      return script && !script->empty() ? *script : std::string("wpad");
    }
    if (type && *type == "3") {
      return std::string("wpad");
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) == 0) {
    std::fputs("usage: corvane-proxy-lookup URL\n", stderr);
    return 2;
  }
  const std::string desktop = desktopSource();
  const std::optional<std::string> pac = pacSource(desktop);

  std::unique_ptr<pxProxyFactory, FactoryFree> factory(px_proxy_factory_new());
  if (!factory) {
    std::fputs("corvane-proxy-lookup: libproxy cannot start\n", stderr);
    return 1;
  }
  std::unique_ptr<char*, AnswersFree> answers(px_proxy_factory_get_proxies(factory.get(), argv[1]));

  std::string out = "source " + desktop + "\n";
  if (pac) {
    out += "pac " + *pac + "\n";
  }
  if (answers) {
    for (char** answer = answers.get(); *answer != nullptr; ++answer) {
      if (std::strchr(*answer, '\n') == nullptr) {
        out += std::string("proxy ") + *answer + "\n";
      }
    }
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
