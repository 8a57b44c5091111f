/*
 * Builds test archives with libarchive and then patches the finished bytes. The small constructors
 * fill ZipEntry values, writeZip streams them in order through one writer and closes it, and only
 * then does overwriteCentralDirectory read the file back and replace modes and sizes record by
 * record. Only central directory records are patched, so a patched record can differ from the data
 * it describes. zipNameMarkedUtf8 works separately, on the bytes of a finished archive.
 */
#include "tests/support/archives/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/files/utf8_names.h"

namespace corvane::testing {
namespace {

struct FreeWriter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct FreeEntry {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// ARCHIVE_WARN and milder results pass, so a warning does not fail a test; ARCHIVE_FAILED and
// ARCHIVE_FATAL are lower numbers and throw. libarchive may have no error text, hence the "?".
void check(archive* writer, int result, const std::string& what) {
  if (result < ARCHIVE_WARN) {
    const char* text = archive_error_string(writer);
    throw std::runtime_error("cannot write the test ZIP (" + what + "): " + (text ? text : "?"));
  }
}

// Starts at the highest byte because ZIP numbers are little-endian: the bytes 78 56 34 12 give
// 0x12345678. The cast to unsigned char keeps a byte above 0x7f from being sign-extended, and at()
// throws std::out_of_range past the end.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                    (static_cast<unsigned char>(bytes.at(at + 1)) << 8));
}
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

// Writes the recorded modes and sizes over the central directory's records of the entries
// that ask for it, found in order (names may repeat).
void overwriteCentralDirectory(const std::filesystem::path& zip,
                               const std::vector<ZipEntry>& entries) {
  std::string bytes;
  {
    std::ifstream in(zip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The end record comes last, so searching from the back passes over the same four bytes in
  // earlier file data.
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) {
    throw std::runtime_error("the test ZIP has no end record");
  }
  // The end record holds the directory's offset 16 bytes in. The walk from there pairs records
  // with `entries` by position, not by name, so it relies on the directory keeping the order in
  // which writeZip added them.
  std::size_t at = le32(bytes, end + 16);
  for (const ZipEntry& entry : entries) {
    if (bytes.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) {
      throw std::runtime_error("the test ZIP's central directory is not where it says");
    }
    if (entry.recordedMode != 0) {
      // The Unix mode is the upper half of the external attributes: S_IFCHR | 0644 is 0x21a4 and
      // becomes 0x21a40000, combined with the lower 16 bits already there.
      const std::uint32_t attributes = le32(bytes, at + 38);
      put32(bytes, at + 38,
            (static_cast<std::uint32_t>(entry.recordedMode) << 16) | (attributes & 0xffff));
    }
    if (entry.recordedSize >= 0) {
      // In a ZIP64 record this field is only a marker and the real size lies in the extra field,
      // so a number written here would not simply replace it.
      if (le32(bytes, at + 24) == 0xffffffff) {
        throw std::runtime_error("a recorded size cannot be written over a ZIP64 size");
      }
      put32(bytes, at + 24, static_cast<std::uint32_t>(entry.recordedSize));
    }
    // A record is 46 fixed bytes followed by its name, extra field and comment. With a 5-byte
    // name, 24 extra bytes and no comment, the next one starts 75 bytes on.
    at += 46u + le16(bytes, at + 28) + le16(bytes, at + 30) + le16(bytes, at + 32);
  }
  // The patches replace bytes in place and the length stays the same, so the offsets stored in the
  // archive still hold.
  std::ofstream out(zip, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot rewrite the test ZIP");
  }
}

}  // namespace

ZipEntry zipFile(std::string name, std::string content, mode_t mode) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.content = std::move(content);
  entry.mode = mode;
  return entry;
}
// Leaves `content` empty; writeZip produces the data from the count. A count of 0 gives an
// ordinary empty file.
ZipEntry zipZeros(std::string name, std::int64_t bytes) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.zeroBytes = bytes;
  return entry;
}
ZipEntry zipFolder(std::string name) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.type = ZipEntry::Type::folder;
  entry.mode = 0755;
  return entry;
}
// The target travels in `content`, which writeZip hands over as the symlink of the entry instead
// of writing it as data.
ZipEntry zipLink(std::string name, std::string target) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.type = ZipEntry::Type::link;
  entry.content = std::move(target);
  entry.mode = 0755;
  return entry;
}

void writeZip(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries,
              ZipNames names) {
  {
    // The writer marks a name as UTF-8 when it can convert it from the thread's locale to UTF-8;
    // in the C locale it cannot, and writes the bytes as they are.
    std::optional<platform::Utf8Names> utf8;
    if (names == ZipNames::markedUtf8) {
      utf8.emplace();
    }
    // Declared after `utf8`, so the writer is freed first and the locale setting lasts for as long
    // as names are being written.
    const std::unique_ptr<archive, FreeWriter> writer(archive_write_new());
    check(writer.get(), archive_write_set_format_zip(writer.get()), "format");
    // Fast deflate: gigabytes of zeros still take only seconds.
    check(writer.get(), archive_write_set_options(writer.get(), "zip:compression-level=1"),
          "options");
    check(writer.get(), archive_write_open_filename(writer.get(), zip.c_str()), zip.string());
    const std::string zeros(1 << 20, '\0');
    for (const ZipEntry& item : entries) {
      const std::unique_ptr<archive_entry, FreeEntry> entry(archive_entry_new());
      archive_entry_set_pathname(entry.get(), item.name.c_str());
      archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
      archive_entry_set_perm(entry.get(), item.mode);
      // A positive `zeroBytes` takes precedence over `content`, and counts only for files.
      const bool zeroFilled = item.type == ZipEntry::Type::file && item.zeroBytes > 0;
      switch (item.type) {
        case ZipEntry::Type::file:
          archive_entry_set_filetype(entry.get(), AE_IFREG);
          // The size goes into the entry before its header is written and equals the number of
          // bytes sent below.
          archive_entry_set_size(entry.get(), zeroFilled
                                                  ? item.zeroBytes
                                                  : static_cast<la_int64_t>(item.content.size()));
          break;
        case ZipEntry::Type::folder:
          archive_entry_set_filetype(entry.get(), AE_IFDIR);
          break;
        case ZipEntry::Type::link:
          archive_entry_set_filetype(entry.get(), AE_IFLNK);
          archive_entry_set_symlink(entry.get(), item.content.c_str());
          break;
      }
      check(writer.get(), archive_write_header(writer.get(), entry.get()), item.name);
      if (zeroFilled) {
        // One buffer is reused, so memory stays at 1 MiB whatever the size: 2.5 MiB goes out as 1,
        // 1 and 0.5 MiB.
        for (std::int64_t left = item.zeroBytes; left > 0;) {
          const auto chunk = static_cast<std::size_t>(
              std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size())));
          if (archive_write_data(writer.get(), zeros.data(), chunk) < 0) {
            // archive_write_data returns a byte count or a negative code. Passing ARCHIVE_FATAL
            // makes every negative code throw, even one check() would let pass as a warning.
            check(writer.get(), ARCHIVE_FATAL, item.name);
          }
          left -= static_cast<std::int64_t>(chunk);
        }
      } else if (item.type == ZipEntry::Type::file && !item.content.empty()) {
        if (archive_write_data(writer.get(), item.content.data(), item.content.size()) < 0) {
          check(writer.get(), ARCHIVE_FATAL, item.name);
        }
      }
    }
    // Closing writes the central directory. It is done explicitly because the deleter drops the
    // result, and it must come before the file is patched.
    check(writer.get(), archive_write_close(writer.get()), "close");
  }
  overwriteCentralDirectory(zip, entries);
}

bool zipNameMarkedUtf8(const std::filesystem::path& zip, const std::string& name) {
  std::string bytes;
  {
    std::ifstream in(zip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto le16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes.at(at))) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes.at(at + 1))) << 8);
  };
  // Finds records by their signature alone. A chance match inside file data is ignored unless a
  // matching name and length follow it; with repeated names the first match decides.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4)) {
    if (bytes.compare(at + 46, le16(at + 28), name) == 0 && le16(at + 28) == name.size()) {
      // The flags are 8 bytes into the record: 0x0808 & 0x0800 is not zero, so such a name is
      // marked.
      return (le16(at + 8) & 0x0800) != 0;
    }
  }
  throw std::runtime_error(name + " is not in " + zip.string());
}

}  // namespace corvane::testing
