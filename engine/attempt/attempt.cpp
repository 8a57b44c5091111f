/*
 * Binds an attempt to its caller's objects, which must outlive it, and leaves what the steps learn
 * at its defaults.
 */
#include "engine/attempt/attempt.h"

#include "engine/app_identifier.h"
#include "engine/installer.h"

namespace corvane {

// `environment.mainThread` is dereferenced, so it must not be null. `destination` is built from
// `applications`, which is declared earlier and so already set.
Attempt::Attempt(const Url& from, const InstallerEnvironment& environment, WorkingArea& area,
                 const ProgressCallback& report, std::stop_token stop)
    : origin(from),
      settings(environment.settings),
      system(environment.system),
      mainThread(*environment.mainThread),
      workingArea(area),
      progress(report),
      cancellation(std::move(stop)),
      applications(environment.settings.applicationsFolder),
      destination(applications / appBundleName) {}

}  // namespace corvane
