// A published release checked from the outside, as an installer would receive it: the manifest
// and the archive fetched from the origin over the same sessions and with the same checks, the
// app unpacked into a private scratch folder and proven against the publisher's anchor and team.
// Nothing is installed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "foundation/architecture.h"
#include "foundation/settings.h"
#include "foundation/url.h"
#include "release/manifest.h"

namespace corvane::check_release {

struct CheckRequest {
  Url origin;
  MacArchitecture architecture;
  // The publisher's anchor and team, the storage base URL the manifest must name, the extra TLS
  // trust file, and the tools the check runs (zipinfo, the policy checker).
  Settings settings;
  // The version the origin must serve; empty: whichever it serves.
  std::string expectedVersion;
};

// Called with one line for each step that held.
using StepReport = std::function<void(const std::string&)>;

// Throws the engine's failure (with its cause) at the first check that refuses, or the
// platform's error; the scratch folder is removed on every way out.
InstallerManifest checkPublishedRelease(const CheckRequest& request, const StepReport& report);

}  // namespace corvane::check_release
