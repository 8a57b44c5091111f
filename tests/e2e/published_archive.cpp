#include "tests/e2e/published_archive.h"

#include "platform/system/current_architecture.h"
#include "tests/support/temporary_directory.h"
#include "tools/release/release_package.h"
#include "tools/release/release_tree.h"

namespace corvane::testing {

void publishArchive(const ReleaseWorld& world, const std::filesystem::path& zip,
                    const std::string& version, const std::string& storage) {
  namespace fs = std::filesystem;
  const auto architecture = platform::currentArchitecture();
  const fs::path archive = world.tree() / archiveLocation(version, architecture);
  fs::create_directories(archive.parent_path());
  fs::copy_file(zip, archive, fs::copy_options::overwrite_existing);
  const auto manifest = release_tool::manifestForArchive(archive, version, architecture, storage);
  const fs::path manifestFile = world.tree() / manifestEndpoint(architecture);
  writeFile(manifestFile, release_tool::manifestJson(manifest));
  writeSampleStatement(manifestFile, release_tool::manifestJson(manifest), manifest, world.pki());
}

}  // namespace corvane::testing
