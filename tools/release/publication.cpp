/*
 * Publishes in two passes: the first asks the destination about the archives and settles every
 * step, the second reports the steps and puts them. Statements and manifests are marked for
 * sending without a presence check. A put that throws ends the run, so the objects after it in the
 * plan stay unsent.
 */
#include "tools/release/publication.h"

#include "tools/release/release_package.h"

namespace corvane::release_tool {

std::vector<PublicationStep> publish(const std::vector<PlannedObject>& plan,
                                     PublishDestination& destination, bool dryRun,
                                     const std::function<void(const PublicationStep&)>& report) {
  std::vector<PublicationStep> steps;
  std::string changed;
  for (const PlannedObject& object : plan) {
    bool send = true;
    if (object.kind == ObjectKind::archive) {
      const Presence presence = destination.presenceOf(object);
      if (presence == Presence::otherBytes) {
        changed += (changed.empty() ? "" : ", ") + destination.locationOf(object);
      }
      send = presence == Presence::absent;
    }
    // The step borrows its object from `plan`, so the caller must keep `plan` alive and unmoved
    // while it uses the returned steps, also in describeStep.
    steps.push_back(PublicationStep{&object, destination.locationOf(object), send});
  }
  if (!changed.empty()) {
    throw ReleaseError(
        "already published with other bytes: " + changed +
        ". An archive's address names its version and caches keep it for a year, so it is never "
        "replaced: publish the rebuilt or re-signed app as a new version. Nothing was sent.");
  }
  for (const PublicationStep& step : steps) {
    if (report) {
      report(step);
    }
    // A dry run has already gone through presenceOf, so it meets the same conflicts as a real one.
    if (step.send && !dryRun) {
      destination.put(*step.object);
    }
  }
  return steps;
}

std::string describeStep(const PublicationStep& step) {
  const PlannedObject& object = *step.object;
  if (!step.send) {
    return "keep " + std::string(nameOf(object.kind)) + " " + object.key + " at " + step.location +
           " (the same bytes are there)";
  }
  return "put " + std::string(nameOf(object.kind)) + " " + object.key + " -> " + step.location +
         " (" + object.contentType + "; " + object.cacheControl + ")";
}

}  // namespace corvane::release_tool
