// What the new release's code signature says the app holds, read from the archive by range
// before anything of the app is written: the signature files of the app and of each nested
// bundle, each proven by the digest that binds it (the manifest's for the app's code directory,
// the enclosing resource list's for a nested one) and by its CMS signature under the anchor and
// the team.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/zip_directory.h"
#include "engine/range_update/fetched_archive.h"
#include "foundation/settings.h"
#include "platform/codesign/signature_format.h"
#include "release/manifest.h"

namespace corvane {

// The archive's entries by name, the trailing slash of a folder's name dropped.
using ArchiveEntryIndex = std::map<std::string, const ZipEntryRecord*, std::less<>>;
ArchiveEntryIndex indexEntries(const std::vector<ZipEntryRecord>& entries);

// The bytes of the archive that hold `entry`: its local header, its data, and a data descriptor,
// within what the directory allows (the next entry's start) and what a header can take.
ByteSpan entryExtent(const ZipEntryRecord& entry);

// One item of the app as its signatures record it, by path relative to the app's folder.
struct SignedItem {
  platform::ResourceEntry::Kind kind = platform::ResourceEntry::Kind::file;
  // A file's SHA-256, a link's target; empty for a folder. Nested code is described by its own
  // items, and its folder by a `directory` item.
  std::string value;
};

struct SignedContents {
  std::map<std::string, SignedItem, std::less<>> items;
  std::string signerSha256;  // of the app's signing certificate
};

// Fetches and proves the app's signature files, then each nested bundle's, depth first. Refused
// with `failed`, the reason naming the file and the check: a signature file or Info.plist missing
// from the archive, above its size limit or not what its entry records, a code directory whose
// SHA-256 is not the manifest's `codeDirectorySha256` (the app's) or the enclosing resource
// list's (nested code), a CMS signature that does not hold, digests the code directory records
// that its resource list or Info.plist contradict, nested code nesting too deeply.
SignedContents fetchSignedContents(FetchedArchive& archive, const ArchiveEntryIndex& index,
                                   const InstallerManifest& manifest, const Settings& settings,
                                   int connections);

}  // namespace corvane
