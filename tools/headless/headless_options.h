// The headless driver's command line: which origin to install from and which build settings to
// replace for this run.
#pragma once

#include <string>
#include <vector>

#include "foundation/settings.h"
#include "foundation/url.h"
#include "tools/flags/valued_flags.h"

namespace corvane::headless {

// A command line that cannot be used; the text says why.
using tool_flags::UsageError;

struct HeadlessOptions {
  Url origin;
  Settings settings;
  int attempts = 1;
};

inline constexpr int maximumAttempts = 100;

extern const char* const headlessUsage;

// `arguments` excludes the program name. Settings not named on the command line keep the value of
// `defaults` (the build's settings). Throws UsageError.
HeadlessOptions parseHeadlessOptions(const std::vector<std::string>& arguments, Settings defaults);

}  // namespace corvane::headless
