// Signed releases of a given size for the benchmark: the sample app that ends at once, grown to
// `payloadBytes` with `files` files of mixed sizes (mostly incompressible, some text), signed with
// the build's development PKI and published into a release tree with the release tool, as a
// publisher would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::bench {

// The programs and files of the build the benchmark uses.
struct BuildTools {
  std::filesystem::path headless;      // corvane-headless
  std::filesystem::path codesign;      // corvane-codesign
  std::filesystem::path releaseTool;   // corvane-release
  std::filesystem::path sampleApp;     // a Corvane.app that ends at once when launched
  std::filesystem::path developerPki;  // the development PKI compiled into the build
};

struct ReleaseSpec {
  std::string name;  // a folder name
  std::int64_t payloadBytes;
  int files;
};

struct PublishedTree {
  std::filesystem::path root;     // the release tree nginx serves
  std::filesystem::path archive;  // the archive inside it
  std::string archivePath;        // its URL path
  std::int64_t archiveBytes = 0;
  std::string sha256;
  std::string storage;  // https://127.0.0.1:PORT, the origin and storage of the release
  int port = 0;         // the port the manifest names, for nginx to listen on
};

// Makes the release below `scratch`/`spec.name`. Throws std::runtime_error.
PublishedTree publishRelease(const BuildTools& tools, const std::filesystem::path& scratch,
                             const ReleaseSpec& spec, int port);

// "x64" or "arm64", as the installer asks for this processor.
std::string releaseFamily();

}  // namespace corvane::bench
