// The release record the origin returns for one processor family, its JSON form and its rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/architecture.h"
#include "foundation/url.h"

namespace corvane {

struct InstallerManifest {
  std::int64_t protocolVersion = 0;
  std::string version;
  std::string platform;
  std::string arch;
  Url url;
  std::int64_t sizeBytes = 0;
  std::string sha256;

  // Strict decoding of the JSON body: an object with all seven keys (exact case; null counts as
  // missing; other keys ignored; a key named twice in one object refused). Throws
  // JsonDecodingError, never an InstallerFailure.
  static InstallerManifest decode(std::string_view json);

  // Throws InstallerFailureError `failed` naming the first field that breaks its rule; `url` must
  // be exactly the release layout's archive address under `storageBaseUrl`, the build setting
  // from which alone archives are accepted.
  void validate(MacArchitecture architecture, std::string_view storageBaseUrl) const;

  bool operator==(const InstallerManifest&) const = default;
};

}  // namespace corvane
