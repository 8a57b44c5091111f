// The build settings as one value. The programs get it from buildSettings(); tests build their own.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane {

struct KernelRelease {
  int major = 0;
  int minor = 0;
  int patch = 0;
  auto operator<=>(const KernelRelease&) const = default;
};

// Whether the release statement beside the manifest is demanded (and checked) or the manifest
// alone decides, for an origin that serves only the manifest.
enum class ReleaseStatementMode { required, off };

struct Settings {
  std::string productionOrigin;          // https origin, no path, no trailing slash
  std::string previewOrigin;             // likewise
  std::string storageBaseUrl;            // the only origin release archives are accepted from
  std::string teamIdentifier;            // publisher's 10-character team identifier
  std::string codeSigningAnchorPem;      // the trust anchor of code signatures
  std::filesystem::path extraTrustFile;  // extra TLS trust (PEM); empty: the system store
  // Where the app is installed, and where its desktop entry goes. A build setting may start
  // with "~/" (and the entry folder with "$XDG_DATA_HOME/"); the programs resolve both for the
  // effective user when they start, so that the engine only ever sees absolute folders. An empty
  // entry folder means no desktop entry (a release check's scratch installation).
  std::filesystem::path applicationsFolder;
  std::filesystem::path desktopEntryFolder;
  KernelRelease minimumKernel{5, 3, 0};
  std::filesystem::path zipinfoPath;
  std::filesystem::path findPath;
  std::filesystem::path chmodPath;
  std::filesystem::path policyCheckerPath;
  // The helper that reads the desktop's proxy settings; empty: only the environment's proxy
  // variables count.
  std::filesystem::path proxyLookupPath;
  ReleaseStatementMode releaseStatement = ReleaseStatementMode::required;
  // How many connections a large archive's download may use at once, 1 to 8.
  int downloadConnections = 4;
  // The least an archive must weigh before its download takes more than one connection.
  std::int64_t parallelDownloadMinimumBytes = std::int64_t{64} * 1024 * 1024;
};

// The settings this program was built with (defined in the corvane_build_settings library).
Settings buildSettings();

}  // namespace corvane
