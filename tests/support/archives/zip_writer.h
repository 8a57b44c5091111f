// Real ZIP archives of any content for tests, hostile ones included: names with ".." or a
// leading "/", duplicates, links, many entries, large zero-filled files, and entries whose
// recorded mode says device or FIFO, which no archiver writes on request.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

struct ZipEntry {
  enum class Type { file, folder, link };
  std::string name;
  Type type = Type::file;
  std::string content;         // a file's data, or a link's target
  std::int64_t zeroBytes = 0;  // a file of this many zero bytes instead of `content`
  mode_t mode = 0644;          // permission bits
  // When set, the whole mode recorded in the central directory (type bits included), written
  // over what the archiver recorded: S_IFCHR | 0644 makes a character device of a file entry.
  mode_t recordedMode = 0;
  // When not negative, the uncompressed size recorded in the central directory, written over
  // the true one: an archive whose listing understates what it expands to.
  std::int64_t recordedSize = -1;
};

ZipEntry zipFile(std::string name, std::string content, mode_t mode = 0644);
ZipEntry zipZeros(std::string name, std::int64_t bytes);  // a file of zero bytes
ZipEntry zipFolder(std::string name);
ZipEntry zipLink(std::string name, std::string target);

// How names that are not ASCII are written: marked as UTF-8, as standard ZIP tools write them,
// or as their bytes without the mark, as older tools write names in the local code page.
enum class ZipNames { markedUtf8, unmarkedBytes };

// Writes `entries` in order as a new deflated ZIP at `zip`. Throws std::runtime_error.
void writeZip(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries,
              ZipNames names = ZipNames::markedUtf8);

// Whether the central directory of `zip` marks the entry named `name` as UTF-8 (general-purpose
// bit 11). Throws std::runtime_error when no entry has that name.
bool zipNameMarkedUtf8(const std::filesystem::path& zip, const std::string& name);

}  // namespace corvane::testing
