// The application start: makes the one window (with the installer for the origin) the
// application's delegate and runs the event loop until termination is confirmed.
#pragma once

#include <filesystem>

#include "app/configuration/strings_table.h"
#include "foundation/settings.h"
#include "foundation/url.h"

namespace corvane {

// Needs the process's QApplication. `bundle` identifies this installation: a second launch of the
// same bundle by the same user brings the running installer to the front and returns at once.
void startApplication(const Url& origin, StringsTable strings, const Settings& settings,
                      const std::filesystem::path& bundle);

}  // namespace corvane
