/*
 * Reads which releases a tree currently offers and finds out who signed the app in each.
 * currentReleases collects the manifests and works out where their archives belong; appSignerOf
 * takes one of those entries, unpacks its archive into a scratch folder and verifies the app
 * there. Both turn lower-level failures into a ReleaseError that names the file or release
 * concerned.
 */
#include "tools/release/tree_releases.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

#include "corvane/build_config.h"
#include "foundation/errors.h"
#include "platform/codesign/code_signature.h"
#include "platform/paths/temporary_directory.h"
#include "platform/process/process_runner.h"
#include "platform/process/tool_error.h"
#include "release/release_layout.h"
#include "tools/release/release_package.h"

namespace corvane::release_tool {
namespace {

namespace fs = std::filesystem;

// A private folder of this process, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  // mkdtemp writes the chosen name over the X's, so it needs a writable string, and creates the
  // folder open to its owner only. If it fails, the constructor throws and the destructor does not
  // run, so nothing is removed.
  ScratchFolder() {
    std::string pattern = (platform::temporaryDirectory() / "corvane-release-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw ReleaseError("cannot make a scratch folder: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
  }
  // A copy would remove the same folder a second time, perhaps while the other object still uses
  // it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code error;
    // Nothing to do about a folder that will not go: it is in the temporary folder.
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

// A family without a manifest is skipped, so the result may be empty; restateTree treats that as
// an error.
std::vector<CurrentRelease> currentReleases(const fs::path& tree) {
  std::vector<CurrentRelease> releases;
  for (const MacArchitecture architecture : {MacArchitecture::arm64, MacArchitecture::x64}) {
    const fs::path manifestFile = tree / manifestEndpoint(architecture);
    std::error_code error;
    if (!fs::exists(manifestFile, error)) {
      continue;
    }
    std::ifstream in(manifestFile, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Tests `in`, which is in a failed state when the file could not be opened. `bytes` would also
    // report failure for an empty file, because inserting nothing sets its failbit; here an empty
    // file goes on to decode.
    if (!in) {
      throw ReleaseError("cannot read " + manifestFile.string());
    }
    CurrentRelease release{architecture, manifestFile, bytes.str(), {}, {}};
    try {
      release.manifest = InstallerManifest::decode(release.manifestBytes);
    } catch (const std::exception& failure) {
      throw ReleaseError(manifestFile.string() + " is not a manifest: " + failure.what());
    }
    // Catches a manifest placed under the wrong family's endpoint, such as an arm64 one at the x64
    // path.
    if (release.manifest.arch != architecture.rawValue()) {
      throw ReleaseError(manifestFile.string() + " is the manifest of " + release.manifest.arch +
                         ", not of " + std::string(architecture.rawValue()));
    }
    // Only a computed path: whether the archive is there is not checked here, and restateTree
    // looks before it calls appSignerOf.
    release.archiveFile = tree / archiveLocation(release.manifest.version, architecture);
    releases.push_back(std::move(release));
  }
  return releases;
}

AppSigner appSignerOf(const CurrentRelease& release, const std::string& anchorPem) {
  // Declared outside both try blocks because the unpacked app must last until its signature is
  // verified. The folder goes on return and on a throw alike.
  const ScratchFolder scratch;
  try {
    platform::runTool(fs::path(build::tarPath),
                      {"-xf", release.archiveFile.string(), "-C", scratch.path().string()}, false);
  } catch (const std::exception& error) {
    throw ReleaseError("cannot unpack " + release.archiveFile.string() + " to find who signed " +
                       describe(release) + ": " + error.what());
  }
  try {
    const auto summary =
        platform::verifyCodeSignature(scratch.path() / "Corvane.app", anchorPem,
                                      "anchor apple generic", platform::LeafExpiry::accepted);
    // The first subject stands for the signer. The empty case needs its own branch, as front() on
    // an empty vector is undefined.
    return AppSigner{summary.signerSha256,
                     summary.certificateSubjects.empty() ? std::string("unknown")
                                                         : summary.certificateSubjects.front(),
                     summary.signerExpires};
  } catch (const std::exception& error) {
    throw ReleaseError("the app of " + describe(release) + " in " + release.archiveFile.string() +
                       " is not validly signed under the anchor: " + error.what());
  }
}

std::string describe(const CurrentRelease& release) {
  return release.manifest.version + " for " + std::string(release.architecture.rawValue());
}

}  // namespace corvane::release_tool
