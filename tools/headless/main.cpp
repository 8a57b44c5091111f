// corvane-headless: the installer's engine without a window, for tests, scripts and the demo.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "corvane/build_config.h"
#include "engine/installer.h"
#include "foundation/plain_main_loop.h"
#include "platform/paths/user_folders.h"
#include "platform/system_services.h"
#include "tools/headless/headless_options.h"
#include "tools/headless/headless_session.h"
#include "tools/headless/progress_lines.h"
#include "tools/headless/termination_signals.h"

int main(int argc, char** argv) {
  using namespace corvane;
  using namespace corvane::headless;

  try {
    // First, before any thread exists, so that every later thread inherits the blocked mask.
    TerminationSignals signals;

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
      std::fputs(headlessUsage, stdout);
      return 0;
    }
    Settings defaults = buildSettings();
    platform::resolveUserFolders(defaults);
    if (build::policyCheckerPath.empty()) {
      defaults.policyCheckerPath = CORVANE_BUILT_POLICY_CHECKER;
    }
    if (build::proxyLookupPath.empty()) {
      defaults.proxyLookupPath = CORVANE_BUILT_PROXY_LOOKUP;
    }
    HeadlessOptions options;
    try {
      options = parseHeadlessOptions(arguments, defaults);
    } catch (const UsageError& error) {
      std::fprintf(stderr, "corvane-headless: %s\n%s", error.what(), headlessUsage);
      return 2;
    }

    PlainMainLoop loop;
    ProgressLines lines(stdout);
    InstallerEnvironment environment{options.settings, &loop, platform::SystemServices::live()};
    MacInstaller installer(options.origin, std::move(environment));
    HeadlessSession session(installer, loop, lines, options.attempts);
    const TerminationSignals::Receiver receiver(
        signals, [&loop, &session](int) { loop.post([&session] { session.requestStop(); }); });
    return session.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvane-headless: %s\n", error.what());
    return 1;
  }
}
