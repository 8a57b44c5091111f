/*
 * Stops an attempt early, with a message telling what was found at the path, when the configured
 * trust file is not there as a file. An empty path means none is configured, and nothing is
 * checked.
 */
#include "engine/verification/extra_trust_file.h"

#include "foundation/failure.h"
#include "platform/files/item_kind.h"

namespace corvane {

void requireExtraTrustFile(const Settings& settings) {
  if (settings.extraTrustFile.empty()) {
    return;
  }
  const platform::ItemKind kind = platform::itemKindAt(settings.extraTrustFile);
  // Only the kind of item is judged; the content is not opened here.
  if (kind == platform::ItemKind::other) {
    return;
  }
  throwFailure(InstallerFailure::failed,
               "the extra TLS trust file this installer was built with, " +
                   settings.extraTrustFile.string() +
                   (kind == platform::ItemKind::nothing     ? ", is missing"
                    : kind == platform::ItemKind::directory ? ", is a folder"
                                                            : ", cannot be looked at") +
                   ": no request is made without it (reinstall the installer's package)");
}

}  // namespace corvane
