// The environment every engine test builds its MacInstaller from. Typical use:
//
//   testing::TemporaryDirectory root;
//   PlainMainLoop mainLoop;  // on the test thread, which becomes the main thread
//   InstallerEnvironment environment = testing::makeTestEnvironment(root, mainLoop);
//   environment.system.freeBytes = [](const auto&) { return std::int64_t{1} << 40; };  // optional
//   MacInstaller installer(testing::productionOrigin(environment), environment);
//
// Every field may be replaced before the installer is made (a server's origin, a trust file, a
// fake system query); the installer keeps its own copy.
#pragma once

#include <string_view>

#include "engine/installer.h"
#include "foundation/main_thread.h"
#include "foundation/url.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {

inline constexpr std::string_view testProductionOrigin = "https://localhost";
inline constexpr std::string_view testPreviewOrigin = "https://127.0.0.1";
inline constexpr std::string_view testStorageBaseUrl = "https://localhost";
inline constexpr std::string_view testTeamIdentifier = "TESTTEAM01";

// Settings: the loopback origins and storage base URL above (no port: nothing is reached unless
// a test puts its own server's origin in), team "TESTTEAM01", no code-signing anchor, no extra
// TLS trust, minimum kernel 5.3.0, the applications folder `root`/Applications (created here),
// the desktop entry folder `root`/share/applications (left to the installer to make),
// zipinfo /usr/bin/zipinfo, tar /usr/bin/bsdtar, find /usr/bin/find, chmod /bin/chmod, and no
// policy checker path. The main thread is `mainThread` (not owned; it must outlive the
// installer). The system queries are SystemServices::live(): the real translation flag, free
// space and kernel release, and whatever the applications facility provides there.
InstallerEnvironment makeTestEnvironment(const TemporaryDirectory& root, MainThread& mainThread);

// The environment's production origin as a URL, for the installer's constructor.
Url productionOrigin(const InstallerEnvironment& environment);

}  // namespace corvane::testing
