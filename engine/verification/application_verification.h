// Proof that a bundle on disk is the publisher's desktop application of the expected release:
// identity, versions, processor, code signature and system policy.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/codesign/code_signature.h"

#include "foundation/architecture.h"
#include "foundation/settings.h"

namespace corvane {

// A real folder (not a link) that opens as a bundle whose identifier is desktopAppIdentifier,
// whose CFBundleShortVersionString and CFBundleVersion both equal `version`, whose executable is
// exactly `architecture` (a universal one is refused), whose code identity holds and which the
// policy checker accepts, and whose signing leaf is not among `revokedSigners` (SHA-256 of the
// certificates, from the release statement). Fails with `failed` naming the check that refused;
// the policy checker's own words, from its standard error, are part of its refusal. A
// cancellation stops the checker.
void verifyApplication(const std::filesystem::path& bundle, const std::string& version,
                       MacArchitecture architecture, const Settings& settings,
                       std::stop_token cancellation = {},
                       const std::vector<std::string>& revokedSigners = {});

// The bundle's executable is built for exactly `architecture`: one architecture, that one (a
// universal executable is not). False when the bundle names no readable executable.
bool executableIsExactly(const std::filesystem::path& bundle, MacArchitecture architecture);

// The bundle's code signature is valid and satisfies the application's code requirement for the
// settings' team and anchor; fails with `failed` otherwise. No revocation applies here: a copy
// signed by a since-revoked leaf is still the publisher's.
platform::CodeSignatureSummary verifyCodeIdentity(const std::filesystem::path& bundle,
                                                  const Settings& settings);

// The same for a copy already installed, whose leaf may have expired since it was signed: the
// chain is checked at the leaf's last valid moment once that is past. Replacing such a copy is
// what a new release signed by a re-issued leaf is for.
void verifyInstalledCodeIdentity(const std::filesystem::path& bundle, const Settings& settings);

// Whether the copy at `bundle` carries the publisher's signature: its signature files hold under
// the settings' anchor and the application's code requirement, its leaf possibly expired since,
// as for verifyInstalledCodeIdentity. Its other items are not compared with what was signed (an
// update compares them with the new release's signature instead). Fails with `failed`.
void verifyInstalledSignature(const std::filesystem::path& bundle, const Settings& settings);

}  // namespace corvane
