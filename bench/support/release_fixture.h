// Signed releases of a given size for the benchmark: the benchmark's app (bench_app.cpp) grown by
// `files` files of mixed sizes, signed with the build's development PKI and published into a
// release tree with the release tool, as a publisher would. Four files in five are as dense as
// compiled code and images and add up to `payloadBytes`, about the archive's size; the fifth is
// text, which the archive compresses to almost nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::bench {

// The programs and files of the build the benchmark uses.
struct BuildTools {
  std::filesystem::path headless;     // corvane-headless
  std::filesystem::path codesign;     // corvane-codesign
  std::filesystem::path releaseTool;  // corvane-release
  std::filesystem::path sampleApp;    // a Corvane.app to grow into the releases
  // The development PKI compiled into the build: its code-signing leaf signs the app, its
  // statement leaf (statement/) the release statement beside the manifest.
  std::filesystem::path developerPki;
};

struct ReleaseSpec {
  std::string name;           // a folder name
  std::int64_t payloadBytes;  // of the incompressible files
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

// Two releases of `spec` in one tree, for an update: 1.0.0, then 2.0.0 with `changed` of its
// files rewritten (the same sizes, other bytes) and `added` files more; the manifest names 2.0.0.
// The signed app of 1.0.0 stays at `olderApp`, to stand for an installed copy.
// The tree serves the 2.0.0 manifest as published, or the same without the index digests (and
// a statement for it), so that an installer takes the whole download from the same installed
// copy: useManifest() writes the one asked for.
struct PublishedPair {
  PublishedTree older;
  PublishedTree newer;
  std::filesystem::path olderApp;
  std::filesystem::path manifestFile;
  std::string indexedManifest;  // as published
  std::string wholeManifest;    // without centralDirectorySha256 and codeDirectorySha256

  void useManifest(bool indexed) const;
};
PublishedPair publishReleasePair(const BuildTools& tools, const std::filesystem::path& scratch,
                                 const ReleaseSpec& spec, int port, int changed, int added);

// "x64" or "arm64", as the installer asks for this processor.
std::string releaseFamily();

}  // namespace corvane::bench
