// Publishing a release tree to where it is served, in an order that never exposes a manifest
// before what it names: archives, then statements, then manifests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/release/publication_plan.h"
#include "tools/release/publish_destination.h"

namespace corvane::release_tool {

struct PublicationStep {
  const PlannedObject* object;
  std::string location;  // the destination's name for it
  bool send;             // false: an archive already there with the same bytes
};

// Looks at every archive of `plan` at the destination first: one there with other bytes is
// refused (ReleaseError naming each), before anything is written. Then, in the plan's order, puts
// every object except the archives already there with the same bytes, telling `report` of each
// step before it is taken. With `dryRun` nothing is put. Returns the steps.
std::vector<PublicationStep> publish(const std::vector<PlannedObject>& plan,
                                     PublishDestination& destination, bool dryRun,
                                     const std::function<void(const PublicationStep&)>& report);

// One line for a step: "put archive KEY -> LOCATION (TYPE; CACHE)" or "keep archive KEY ...".
std::string describeStep(const PublicationStep& step);

}  // namespace corvane::release_tool
