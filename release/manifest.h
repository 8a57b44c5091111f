// The release record the origin returns for one processor family, its JSON form and its rules.
#pragma once

#include <cstdint>
#include <optional>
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
  // What an update may fetch by range instead of the whole archive, each 64 hexadecimal digits,
  // signed with the rest of the manifest's bytes: the SHA-256 of the archive's bytes from the
  // start of its central directory to its end (the end records and the comment included), and
  // the SHA-256 of the app's Contents/_CodeSignature/CodeDirectory. A manifest may lack them.
  std::optional<std::string> centralDirectorySha256{};
  std::optional<std::string> codeDirectorySha256{};

  // Strict decoding of the JSON body: an object with all seven keys (exact case; null counts as
  // missing; other keys ignored; a key named twice in one object refused), and the two optional
  // digests when they are there (null counts as absent). Throws JsonDecodingError, never an
  // InstallerFailure.
  static InstallerManifest decode(std::string_view json);

  // Throws InstallerFailureError `failed` naming the first field that breaks its rule; `url` must
  // be exactly the release layout's archive address under `storageBaseUrl`, the build setting
  // from which alone archives are accepted.
  void validate(MacArchitecture architecture, std::string_view storageBaseUrl) const;

  // Whether the working area's archive may serve this manifest: the seven keys decide, since
  // `sha256` already names the archive's bytes and the optional digests follow from them.
  bool operator==(const InstallerManifest& other) const;

  // Both optional digests are there: an update may read the archive by range.
  bool describesArchiveIndex() const { return centralDirectorySha256 && codeDirectorySha256; }
};

}  // namespace corvane
