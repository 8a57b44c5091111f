#include "platform/apps/application_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/errors.h"
#include "platform/apps/launched_application.h"
#include "platform/bundle/bundle.h"

extern char** environ;

namespace corvane::platform {
namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() { check(::posix_spawn_file_actions_init(&actions_)); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  static void check(int result) {
    if (result != 0) {
      throw LaunchError(result, "cannot prepare the application's start");
    }
  }
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (const int result = ::posix_spawnattr_init(&attributes_); result != 0) {
      throw LaunchError(result, "cannot prepare the application's start");
    }
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

void check(int result, const char* what) {
  if (result != 0) {
    throw LaunchError(result, std::string("cannot prepare the application's start: ") + what);
  }
}

// The C library's wrapper is missing or not declared for C++ on older systems; the call is the
// same.
int openProcessDescriptor(pid_t process) {
  return static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
}

}  // namespace

std::shared_ptr<RunningApplication> openApplication(const std::filesystem::path& bundle,
                                                    const std::vector<std::string>& arguments) {
  const auto opened = Bundle::open(bundle);
  if (!opened) {
    throw LaunchError(ENOENT, "not an application bundle: " + bundle.string());
  }
  const auto executable = opened->executableURL();
  if (!executable) {
    throw LaunchError(ENOEXEC, "the bundle names no executable: " + bundle.string());
  }

  SpawnFileActions actions;
  check(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        "standard input");
  check(::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
        "standard output");
  check(::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO),
        "standard error");
  // Descriptors another thread opens without close-on-exec must not reach the application either.
  check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
        "descriptors");

  SpawnAttributes attributes;
  // The application is nobody's child in spirit: it must not share the installer's session (and
  // so not receive its terminal's hang-up), nor inherit the signals the installer blocks or
  // ignores for its own termination handling.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  check(::posix_spawnattr_setsigmask(attributes.get(), &none), "signal mask");
  check(::posix_spawnattr_setsigdefault(attributes.get(), &all), "signal dispositions");
  check(::posix_spawnattr_setflags(
            attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        "flags");

  const std::string program = executable->string();
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(program);
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (auto& text : texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);

  pid_t process = 0;
  if (const int result = ::posix_spawn(&process, program.c_str(), actions.get(), attributes.get(),
                                       argv.data(), environ);
      result != 0) {
    throw LaunchError(result, "cannot start " + program + ": " + std::strerror(result));
  }
  // The child cannot be collected before this (nothing here waits for it), so its identifier
  // still names it.
  UniqueFd descriptor(openProcessDescriptor(process));
  if (!descriptor) {
    const int error = errno;
    // Without a descriptor the child cannot be watched safely; it is not left as a zombie.
    ::kill(process, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(process), &info, WEXITED);
    throw LaunchError(error, "cannot watch " + program);
  }
  return std::make_shared<LaunchedApplication>(process, std::move(descriptor));
}

}  // namespace corvane::platform
