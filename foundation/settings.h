// The build settings as one value. The programs get it from buildSettings(); tests build their own.
#pragma once

#include <compare>
#include <filesystem>
#include <string>

namespace corvane {

struct KernelRelease {
  int major = 0;
  int minor = 0;
  int patch = 0;
  auto operator<=>(const KernelRelease&) const = default;
};

struct Settings {
  std::string productionOrigin;          // https origin, no path, no trailing slash
  std::string previewOrigin;             // likewise
  std::string storageBaseUrl;            // the only origin release archives are accepted from
  std::string teamIdentifier;            // publisher's 10-character team identifier
  std::string codeSigningAnchorPem;      // the trust anchor of code signatures
  std::filesystem::path extraTrustFile;  // extra TLS trust (PEM); empty: the system store
  std::filesystem::path applicationsFolder;
  KernelRelease minimumKernel{5, 3, 0};
  std::filesystem::path zipinfoPath;
  std::filesystem::path findPath;
  std::filesystem::path chmodPath;
  std::filesystem::path policyCheckerPath;
};

// The settings this program was built with (defined in the corvane_build_settings library).
Settings buildSettings();

}  // namespace corvane
