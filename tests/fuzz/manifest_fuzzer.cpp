// libFuzzer target: the manifest's JSON decoding and its validation on arbitrary bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "release/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::InstallerManifest;
  using corvane::MacArchitecture;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  InstallerManifest manifest;
  try {
    manifest = InstallerManifest::decode(body);
  } catch (const corvane::JsonDecodingError&) {
    return 0;
  }
  for (const MacArchitecture architecture : {MacArchitecture::arm64, MacArchitecture::x64}) {
    try {
      manifest.validate(architecture, "https://storage.example.test");
      // A manifest that passes can be used as the pipeline uses it.
      if (manifest.sizeBytes < 1 || manifest.sizeBytes > (std::int64_t{1} << 30) ||
          manifest.sha256.size() != 64 || manifest.arch != architecture.rawValue()) {
        __builtin_trap();
      }
    } catch (const corvane::InstallerFailureError& error) {
      if (error.failure() != corvane::InstallerFailure::failed) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
