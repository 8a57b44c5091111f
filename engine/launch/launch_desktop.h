// Starting the installed application and waiting until it has stayed up for the settling delay.
#pragma once

#include <filesystem>

#include "foundation/main_thread.h"
#include "platform/system_services.h"

namespace corvane {

// Opens `bundle` on the main thread (with "--corvane-preview-first-launch" when the installer
// talks to the preview origin), checks that the process that came up is that bundle's, and waits
// two seconds; an application that ends meanwhile fails with `failed`. Call from the actor, never
// from the main thread, which must be free to do the work.
void launchDesktop(const std::filesystem::path& bundle, bool fromPreviewInstaller,
                   MainThread& mainThread, const platform::SystemServices& system);

}  // namespace corvane
