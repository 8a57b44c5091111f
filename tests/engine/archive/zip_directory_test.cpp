/*
 * Checks a ZIP reader against archives built in memory, archives damaged by hand and archives made
 * by command-line tools. In the table test a row's function produces the bytes, the reader parses
 * the directory and then reads entry data through the same source, and the outcome is compared
 * either with expected names and contents or with part of a failure reason. Damaged rows build a
 * valid archive first and then overwrite fields at the offsets the builder reports. Two further
 * tests hand the reader slices of an archive instead of the whole, and a size cap too small for
 * the entry.
 */
#include "engine/archive/zip_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/archive/zip_entry_data.h"
#include "engine/archive/zip_source.h"
#include "foundation/failure.h"
#include "platform/process/process_runner.h"
#include "tests/support/archives/raw_zip.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::buildRawZip;
using testing::RawZip;
using testing::RawZipEntry;
using testing::RawZipOptions;

// Turns compression off explicitly, because an entry is deflated unless told otherwise. Rows that
// count header and data bytes by hand use stored data, whose length in the archive equals its
// length here.
RawZipEntry stored(std::string name, std::string data) {
  RawZipEntry entry{std::move(name), std::move(data)};
  entry.deflated = false;
  return entry;
}
// Relies on the default of the entry type, which is to compress; the counterpart above has to
// switch that off.
RawZipEntry deflated(std::string name, std::string data) {
  return RawZipEntry{std::move(name), std::move(data)};
}
// Takes the entry by value and returns the changed copy, so these wrappers nest around the two
// makers in whichever order a row needs. The descriptor puts the CRC and sizes after the data,
// where a writer that streams its output has to put them.
RawZipEntry withDescriptor(RawZipEntry entry) {
  entry.dataDescriptor = true;
  return entry;
}
// Marks this one entry as ZIP64. That is separate from the archive-wide ZIP64 end record, which a
// row asks for through the build options.
RawZipEntry inZip64(RawZipEntry entry) {
  entry.zip64 = true;
  return entry;
}

// This is 71 bytes long including the newline, and refusals further down spell out 71 and 72.
// Changing the text means changing those numbers too.
const std::string text = "the quick brown fox jumps over the lazy dog, again and again and again\n";
// Here the accented letter is one code point, the two bytes C3 A9.
const std::string nfc = "Corvane.app/Contents/Resources/R\xC3\xA9sum\xC3\xA9.txt";
// Here it is a plain e followed by the combining accent CC 81. It displays like the name above but
// has different bytes, so a reader that normalised names would make the two collide.
const std::string nfd = "Corvane.app/Contents/Resources/Re\xCC\x81sume\xCC\x81.txt";

// A tool's archive of files below `root`/source, each name → content.
std::string toolArchive(const fs::path& root, const std::vector<std::string>& command,
                        const std::vector<std::pair<std::string, std::string>>& files) {
  // Keeps the order of the given files, since the tool is passed the names in this order and the
  // rows expect the directory's entries in it.
  std::vector<std::string> names;
  for (const auto& [name, content] : files) {
    // The sources go into a subfolder so that the archive, written beside it, is not among the
    // files being packed.
    testing::writeFile(root / "source" / name, content);
    names.push_back(name);
  }
  // The tool runs in another working directory, so this path has to be absolute; a relative one
  // would be resolved below the source folder.
  const fs::path archive = root / "tool.zip";
  // The first element is the program itself and is passed separately below, so the command must
  // not be empty. The archive path has to come straight after the tool's own options, because an
  // option such as bsdtar's -f takes the next argument as its value. The member names follow.
  std::vector<std::string> arguments(command.begin() + 1, command.end());
  arguments.push_back(archive.string());
  arguments.insert(arguments.end(), names.begin(), names.end());
  // Both tools take names relative to the working directory: run them in a shell-free child.
  platform::runTool(
      "/usr/bin/env",
      [&] {
        // For the zip row this amounts to: env -C root/source LC_ALL=C.UTF-8 zip -q -X -fz
        // root/tool.zip a.txt b. env changes the folder and the locale for the child alone,
        // leaving the test process as it was. The UTF-8 locale matters for names outside ASCII,
        // which bsdtar interprets by locale.
        std::vector<std::string> all{"-C", (root / "source").string(), "LC_ALL=C.UTF-8",
                                     command.front()};
        // Goes after the program name, because env treats what follows the first word that is
        // neither an option nor an assignment as that program's arguments.
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
      }(),
      false);
  // Returns the bytes rather than the path, so tool-made archives enter the table in the same form
  // as built ones.
  return testing::readFile(archive);
}

// Serves both sides of the comparison: what a row expects and what the reader actually returned.
struct Expected {
  std::string name;
  std::string data;
};

// One row of the table. An empty refusal selects the success path, where the entries are compared;
// a non-empty one selects the failure path, where the entries are ignored.
struct DirectoryCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
  // and digits.
  const char* name;
  // The archive's bytes, made in a temporary folder of the row's own.
  std::function<std::string(const fs::path&)> archive;
  // Empty: every entry reads back as `entries` says, in the directory's order. Otherwise a part
  // of the refusal's reason, from reading the directory or an entry's data.
  std::string refusal;
  // The defaults here and on the next field let a refusal row stop after its reason.
  std::vector<Expected> entries = {};
  // Optional look at the parsed directory for facts that names and data do not show. An empty
  // function converts to false and is skipped.
  std::function<void(const ZipDirectory&)> check = {};
  // GoogleTest finds this by argument-dependent lookup and prints the row's name on failure,
  // instead of a dump of the object's bytes.
  friend void PrintTo(const DirectoryCase& row, std::ostream* out) { *out << row.name; }
};

// Needs no state of its own; a row's temporary folder and source live inside the test body.
class ZipDirectoryTable : public ::testing::TestWithParam<DirectoryCase> {};

// Runs one row through the reader and records either the entries or the reason for refusal, then
// judges the outcome after the try block. A refusal may come from parsing the directory or from
// reading an entry, and both end in the same handler.
TEST_P(ZipDirectoryTable, ReadsOrRefusesWithTheReason) {
  const DirectoryCase& row = GetParam();
  testing::TemporaryDirectory root;
  // The archive is made outside the try block, so an error while making it fails the test instead
  // of passing for the refusal a row waits for. Given bytes alone, the source stands for a
  // complete archive.
  ZipBytes source(row.archive(root.path()));
  // Stays empty when nothing is thrown. Success rows then match it, while refusal rows fail
  // because their text cannot be found in it.
  std::string reason;
  std::vector<Expected> read;
  try {
    // The entry limit of 10,000 is what the row declaring 10,001 entries runs into.
    const ZipDirectory directory = readZipDirectory(source, 10'000);
    if (row.check) {
      // Runs before entry data is read, so the directory is examined even if a later read is
      // refused.
      row.check(directory);
    }
    for (const ZipEntryRecord& entry : directory.entries) {
      // Reading the data is part of the test, because some damage shows up at this point and not
      // in the directory. The cap of 1,048,576 bytes lies far above the contents used in the
      // table, so it is not what refuses a row.
      read.push_back({entry.name, readZipEntryBytes(source, entry, 1 << 20)});
    }
  } catch (const InstallerFailureError& error) {
    // The kind of failure is checked for refusals of both steps; the reason text then tells them
    // apart.
    EXPECT_EQ(error.failure(), InstallerFailure::failed);
    reason = error.reason();
  }
  if (row.refusal.empty()) {
    EXPECT_EQ(reason, "");
    // A fatal assertion, because the loop below indexes both lists by the same position and must
    // not run when their lengths differ.
    ASSERT_EQ(read.size(), row.entries.size());
    for (std::size_t index = 0; index < read.size(); ++index) {
      EXPECT_EQ(read[index].name, row.entries[index].name);
      EXPECT_EQ(read[index].data, row.entries[index].data) << read[index].name;
    }
  } else {
    // Matches a part of the reason, so the rest of the wording may change. The full reason is
    // printed on a mismatch, which also exposes a row refused for a different cause than the
    // intended one.
    EXPECT_NE(reason.find(row.refusal), std::string::npos) << reason;
  }
}

// Writes over a built archive, then returns its bytes.
std::function<std::string(const fs::path&)> edited(std::vector<RawZipEntry> entries,
                                                   std::function<void(RawZip&)> edit,
                                                   RawZipOptions options = {}) {
  // Captures by copy, because the returned function runs long after the parameters are gone. The
  // folder argument goes unused; it is there to match the signature that tool-made rows need.
  return [=](const fs::path&) {
    // Builds a fresh archive when the row runs, so an edit does not carry over into another run.
    RawZip zip = buildRawZip(entries, options);
    // The edit receives the bytes together with the positions of their headers. Overwriting in
    // place keeps those positions valid, while inserting bytes shifts what follows, so an edit
    // that inserts must not rely on them afterwards.
    edit(zip);
    return zip.bytes;
  };
}
// The same path with an edit that does nothing, so untouched and damaged archives come from one
// builder.
std::function<std::string(const fs::path&)> built(std::vector<RawZipEntry> entries,
                                                  RawZipOptions options = {}) {
  // The options are forwarded as they are, which is how a row gets a ZIP64 end record or an
  // archive comment without an edit.
  return edited(
      std::move(entries), [](RawZip&) {}, std::move(options));
}

// Rows that read back are mixed with rows refused over the end record or the directory; refusals
// that depend on the entry's own bytes come last. Expected reasons show names percent-escaped, so
// the bytes E9 and 0A appear as %E9%0A and a message stays printable. The final function takes
// each test's suffix from its row.
INSTANTIATE_TEST_SUITE_P(Table, ZipDirectoryTable,
                         ::
                             testing::
                                 Values(
                                     DirectoryCase{
                                         "storedAndDeflated",
                                         built({stored("a", "stored data"), deflated("b", text),
                                                stored("empty", ""), deflated("d/", "")}),
                                         "",
                                         {{"a", "stored data"},
                                          {"b", text},
                                          {"empty", ""},
                                          {"d/", ""}},
                                         [](const ZipDirectory& directory) {
                                           // ZIP method 0 is stored and 8 is deflate. These two
                                           // are the methods the successful rows use, and together
                                           // they cover both ways of reading data.
                                           EXPECT_EQ(directory.entries[0].method, 0);
                                           EXPECT_EQ(directory.entries[1].method, 8);
                                           // This entry was given no data and a name ending in a
                                           // slash, and it must come out as a folder.
                                           EXPECT_EQ(directory.entries[3].type,
                                                     ZipItemType::folder);
                                           // A small archive built without ZIP64 must not be
                                           // reported as one; the ZIP64 rows check the opposite.
                                           EXPECT_FALSE(directory.place.zip64);
                                         }},
                                     DirectoryCase{"dataDescriptors",
                                                   built({withDescriptor(deflated("a", text)),
                                                          withDescriptor(stored("b", "plain"))}),
                                                   "",
                                                   {{"a", text}, {"b", "plain"}},
                                                   [](const ZipDirectory& directory) {
                                                     // With a descriptor the local header need not carry
                                                     // the CRC and sizes, so the reader has to rely on
                                                     // the central directory for them. The second entry
                                                     // covers this for stored data, which has no end mark
                                                     // of its own.
                                                     EXPECT_TRUE(
                                                         directory.entries[0].hasDataDescriptor());
                                                   }},
                                     DirectoryCase{
                                         "zip64RecordsAndFields",
                                         built({inZip64(deflated("a", text)),
                                                inZip64(withDescriptor(stored("b", "plain")))},
                                               {.zip64EndRecord = true}),
                                         "",
                                         {{"a", text}, {"b", "plain"}},
                                         [](const ZipDirectory& directory) {
                                           // Set by the archive's ZIP64 end record, which this row
                                           // requests in the options in addition to the ZIP64
                                           // entries.
                                           EXPECT_TRUE(directory.place.zip64);
                                           // Must be the real size, 71, and not a placeholder from
                                           // a 32-bit field.
                                           EXPECT_EQ(directory.entries[0].uncompressedSize,
                                                     static_cast<std::int64_t>(text.size()));
                                           // The directory must end exactly where the end records
                                           // begin. With ZIP64 the first of those is the ZIP64 end
                                           // record, which sits before its locator and the classic
                                           // end record, so the offset must not point at the
                                           // classic one.
                                           EXPECT_EQ(directory.place.offset + directory.place.size,
                                                     directory.place.endRecordsOffset);
                                         }},
                                     DirectoryCase{"zip64ByInfoZip",
                                                   [](const fs::path& root) {
                                                     // The -fz option makes zip write ZIP64 structures
                                                     // even for tiny files, and -X leaves out extra file
                                                     // attributes. This checks the reader against another
                                                     // writer's ZIP64 layout and not just the test
                                                     // builder's.
                                                     return toolArchive(
                                                         root, {"zip", "-q", "-X", "-fz"},
                                                         {{"a.txt", text}, {"b", "x"}});
                                                   },
                                                   "",
                                                   {{"a.txt", text}, {"b", "x"}},
                                                   [](const ZipDirectory& directory) {
                                                     EXPECT_TRUE(directory.place.zip64);
                                                   }},
                                     DirectoryCase{
                                         "bsdtarWithUtf8Names",
                                         [](const fs::path& root) {
                                           // The option group ends in f because the archive path
                                           // is appended right after it.
                                           return toolArchive(root,
                                                              {"bsdtar", "--format", "zip", "-cf"},
                                                              {{"caf\xC3\xA9.txt", text}});
                                         },
                                         "",
                                         {{"caf\xC3\xA9.txt", text}},
                                         [](const ZipDirectory& directory) {
                                           // The name has a non-ASCII letter, so the writer has to
                                           // mark it as UTF-8 for this to hold.
                                           EXPECT_TRUE(directory.entries[0].utf8);
                                           // Tests presence and not a value, since the time
                                           // depends on when the file was written.
                                           EXPECT_TRUE(
                                               directory.entries[0].modificationTime.has_value());
                                         }},
                                     // Names are bytes: both Unicode forms of one text are two
                                     // names, kept as they are.
                                     DirectoryCase{"bothFormsOfOneName",
                                                   built({stored(nfc, "composed"),
                                                          stored(nfd, "decomposed")}),
                                                   "",
                                                   {{nfc, "composed"}, {nfd, "decomposed"}}},
                                     DirectoryCase{"unmarkedBytesKeptAsTheyAre",
                                                   [](const fs::path&) {
                                                     // A lone E9 byte followed by a newline is not valid
                                                     // UTF-8, so the name survives only if the reader
                                                     // neither converts nor rejects it.
                                                     RawZipEntry entry =
                                                         stored("caf\xE9\n.txt", "x");
                                                     // Entries are marked as UTF-8 by default; clearing
                                                     // the mark makes the name plain bytes with no
                                                     // declared encoding.
                                                     entry.utf8 = false;
                                                     return buildRawZip({entry}).bytes;
                                                   },
                                                   "",
                                                   {{"caf\xE9\n.txt", "x"}},
                                                   [](const ZipDirectory& directory) {
                                                     EXPECT_FALSE(directory.entries[0].utf8);
                                                   }},
                                     DirectoryCase{"duplicateNamesShownEscaped",
                                                   built(
                                                       {stored("caf\xE9\n", "1"),
                                                        stored("b", "2"), stored("caf\xE9\n", "3")}),
                                                   "holds the name \"caf%E9%0A\" twice"},
                                     DirectoryCase{"overlappingEntries",
                                                   edited(
                                                       {stored("a", std::string(100, 'a')),
                                                        stored("b", "b")},
                                                       [](RawZip& zip) {
                                                         // Offset 42 of a central header holds the position
                                                         // of the entry's local header. The first entry takes
                                                         // 30 bytes of header, 1 of name and 100 of data, 131
                                                         // in total. Moving the second to 40 bytes after the
                                                         // first leaves 40 - 31 = 9 bytes where 100 are
                                                         // needed.
                                                         testing::put32(
                                                             zip.bytes, zip.centralHeaders[1] + 42,
                                                             static_cast<std::uint32_t>(
                                                                 zip.localHeaders[0] + 40));
                                                       }),
                                                   "needs 100 bytes of data after its header, but "
                                                   "the entry \"b\" starts at"},
                                     DirectoryCase{
                                         "twoEntriesAtOneOffset",
                                         edited({stored("a", "a"), stored("b", "b")},
                                                [](RawZip& zip) {
                                                  // Points the second entry at the first one's local
                                                  // header. With equal starts neither entry comes
                                                  // before the other, and the refusal has wording of
                                                  // its own.
                                                  testing::put32(zip.bytes,
                                                                 zip.centralHeaders[1] + 42,
                                                                 static_cast<std::uint32_t>(
                                                                     zip.localHeaders[0]));
                                                }),
                                         "both start at"},
                                     DirectoryCase{"anEntryBeyondTheDirectory",
                                                   edited(
                                                       {stored("a", "a"), stored("b", "b")},
                                                       [](RawZip& zip) {
                                                         // Four bytes into the central directory, a place
                                                         // where no entry's local header may start.
                                                         testing::put32(
                                                             zip.bytes, zip.centralHeaders[1] + 42,
                                                             static_cast<std::uint32_t>(
                                                                 zip.directoryOffset + 4));
                                                       }),
                                                   "\"b\" starts at"},
                                     DirectoryCase{"aDirectoryLargerThanTheArchive",
                                                   edited({stored("a", "a")},
                                                          [](RawZip& zip) {
                                                            // Offset 12 of the end record is the directory's
                                                            // size. 1,048,576 bytes is far more than this
                                                            // one-entry archive holds.
                                                            testing::put32(zip.bytes,
                                                                           zip.endRecord + 12,
                                                                           1 << 20);
                                                          }),
                                                   "runs beyond the archive's"},
                                     DirectoryCase{
                                         "anEndRecordThatCountsFarTooMany",
                                         edited({stored("a", "a"), stored("b", "b")},
                                                [](RawZip& zip) {
                                                  // A central header is 46 bytes plus the name, so two
                                                  // one-letter entries take 2 * 47 = 94 bytes. Three
                                                  // entries need at least 3 * 46 = 138, so the count
                                                  // can be refused before any header is parsed.
                                                  testing::put16(zip.bytes, zip.endRecord + 8, 3);
                                                  // The end record stores the count twice, for this
                                                  // disk and for the whole archive. Both are changed
                                                  // so that the two still agree and the mismatch with
                                                  // the directory is what gets reported.
                                                  testing::put16(zip.bytes, zip.endRecord + 10, 3);
                                                }),
                                         "central directory of 94 bytes cannot hold the 3 entries"},
                                     DirectoryCase{
                                         "anEndRecordThatCountsTooMany",
                                         edited({stored(std::string(60, 'a'), "a"),
                                                 stored(std::string(60, 'b'), "b")},
                                                [](RawZip& zip) {
                                                  // With 60-byte names the directory takes 2 * 106 =
                                                  // 212 bytes, more than the 138 that three entries
                                                  // need at least. The count therefore passes the size
                                                  // check of the previous row, and the shortfall
                                                  // appears after two headers have been read.
                                                  testing::put16(zip.bytes, zip.endRecord + 8, 3);
                                                  testing::put16(zip.bytes, zip.endRecord + 10, 3);
                                                }),
                                         "ends after 2 of the 3 entries its end record declares"},
                                     DirectoryCase{
                                         "anEndRecordThatCountsTooFew",
                                         edited({stored("a", "a"), stored("b", "b")},
                                                [](RawZip& zip) {
                                                  // One declared entry uses up 47 of the directory's
                                                  // 94 bytes, and the leftover 47 must be refused
                                                  // rather than ignored.
                                                  testing::put16(zip.bytes, zip.endRecord + 8, 1);
                                                  testing::put16(zip.bytes, zip.endRecord + 10, 1);
                                                }),
                                         "goes on for"},
                                     DirectoryCase{
                                         "anEndRecordThatMisplacesTheDirectory",
                                         // Bytes in front that the offsets do not count.
                                         edited({stored("a", "a")},
                                                [](RawZip& zip) { zip.bytes.insert(0, "front"); }),
                                         "but its end records start at"},
                                     DirectoryCase{"aZip64RecordThatDisagrees",
                                                   edited({stored("a", "a")},
                                                          [](RawZip& zip) {
                                                            // The ZIP64 end record still says 1. The classic
                                                            // count of 2 is a real value and not the all-ones
                                                            // mark that defers to ZIP64, so the two records
                                                            // contradict each other.
                                                            testing::put16(zip.bytes,
                                                                           zip.endRecord + 8, 2);
                                                            testing::put16(zip.bytes,
                                                                           zip.endRecord + 10, 2);
                                                          },
                                                          {.zip64EndRecord = true}),
                                                   "end record says the entry count is 2, its "
                                                   "ZIP64 end record 1"},
                                     DirectoryCase{"aZip64LocatorThatPointsElsewhere",
                                                   edited({stored("a", "a")},
                                                          [](RawZip& zip) {
                                                            // The ZIP64 locator is the 20 bytes just before the
                                                            // end record, and its offset 8 holds the position of
                                                            // the ZIP64 end record. Zero leads to the first
                                                            // local header, whose signature differs.
                                                            testing::put64(zip.bytes,
                                                                           zip.endRecord - 20 + 8,
                                                                           0);
                                                          },
                                                          {.zip64EndRecord = true}),
                                                   "where there is no ZIP64 end record"},
                                     DirectoryCase{
                                         "aCommentThatRunsPastTheEnd",
                                         edited({stored("a", "a")},
                                                [](RawZip& zip) {
                                                  // Offset 20 is the comment length. The archive has
                                                  // no comment, so claiming 7 bytes places the
                                                  // record's end 7 bytes beyond the last byte.
                                                  testing::put16(zip.bytes, zip.endRecord + 20, 7);
                                                }),
                                         "hold no end record that ends where the archive ends"},
                                     DirectoryCase{"aCommentHoldingAnotherEndRecord",
                                                   [](const fs::path&) {
                                                     // Built just to obtain a well-formed end record for
                                                     // the comment.
                                                     const RawZip inner =
                                                         buildRawZip({stored("b", "b")});
                                                     // The end record comes last, so the rest of the
                                                     // bytes from its start are that record.
                                                     const std::string fake =
                                                         inner.bytes.substr(inner.endRecord);
                                                     // The outer record counts its comment and ends at
                                                     // the last byte, and so does the record inside the
                                                     // comment, which has none. Both are plausible, and
                                                     // choosing either could show a different directory,
                                                     // so the reader has to refuse.
                                                     return buildRawZip({stored("a", "a")},
                                                                        {.comment = fake})
                                                         .bytes;
                                                   },
                                                   "two end records"},
                                     DirectoryCase{"aCommentIsPartOfTheArchive",
                                                   built({stored("a", "a")},
                                                         {.comment = "made for the test"}),
                                                   "",
                                                   {{"a", "a"}},
                                                   [](const ZipDirectory& directory) {
                                                     // The end record is 22 bytes without its comment,
                                                     // and the comment text is 17 bytes. The sum shows
                                                     // that the comment counts towards the archive's
                                                     // size.
                                                     EXPECT_EQ(directory.place.archiveBytes -
                                                                   directory.place.endRecordsOffset,
                                                               22 + 17);
                                                   }},
                                     DirectoryCase{"moreEntriesThanAllowed",
                                                   edited({stored("a", "a")},
                                                          [](RawZip& zip) {
                                                            // One more than the limit the test passes in. The
                                                            // directory is also far too small for that many
                                                            // entries, so the expected text requires the limit
                                                            // to be reported ahead of the size mismatch.
                                                            testing::put16(zip.bytes,
                                                                           zip.endRecord + 8,
                                                                           10'001);
                                                            testing::put16(zip.bytes,
                                                                           zip.endRecord + 10,
                                                                           10'001);
                                                          }),
                                                   "declares 10001 entries, more than the 10000"},
                                     DirectoryCase{"anEncryptedEntry",
                                                   edited({stored("a", "a")},
                                                          [](RawZip& zip) {
                                                            // Offset 8 holds the flags. Bit 0 means encrypted,
                                                            // and 0x0800 is the UTF-8 mark, kept so that
                                                            // encryption is the one thing that changes.
                                                            testing::put16(
                                                                zip.bytes,
                                                                zip.centralHeaders[0] + 8, 0x0801);
                                                          }),
                                                   "\"a\" is encrypted"},
                                     DirectoryCase{"anotherMethod",
                                                   edited({stored("a", "a")},
                                                          [](RawZip& zip) {
                                                            // Offset 10 is the compression method, and 12 is
                                                            // neither stored nor deflate.
                                                            testing::put16(
                                                                zip.bytes,
                                                                zip.centralHeaders[0] + 10, 12);
                                                          }),
                                                   "uses compression method 12"},
                                     DirectoryCase{"aNameWithANulByte",
                                                   built({stored(std::string("a\0b", 3), "x")}),
                                                   "\"a%00b\" has a NUL byte in its name"},
                                     DirectoryCase{"aSaturatedSizeWithoutItsZip64Field",
                                                   edited({stored("a", "a")},
                                                          [](RawZip& zip) {
                                                            // Offset 24 is the uncompressed size. All ones means
                                                            // that the real value is in a ZIP64 extra field,
                                                            // which this entry was built without, so its size is
                                                            // unknown.
                                                            testing::put32(
                                                                zip.bytes,
                                                                zip.centralHeaders[0] + 24,
                                                                0xffffffff);
                                                          }),
                                                   "no ZIP64 field"},
                                     // What only the entry's own bytes show.
                                     DirectoryCase{"aLocalHeaderWithAnotherName",
                                                   edited({stored("a", "a")},
                                                          [](RawZip& zip) {
                                                            // The name starts after the 30 fixed bytes of a
                                                            // local header. Replacing one letter by another
                                                            // keeps the length, so the data stays in place and
                                                            // the name is the only difference.
                                                            zip.bytes[zip.localHeaders[0] + 30] =
                                                                'z';
                                                          }),
                                                   "has the name \"z\" in its local header"},
                                     DirectoryCase{"aLocalHeaderWithOtherSizes",
                                                   edited({stored("a", "abc")},
                                                          [](RawZip& zip) {
                                                            // Offset 22 of a local header is the uncompressed
                                                            // size, changed here from 3 to 2. Without a
                                                            // descriptor the local values are meant to be final,
                                                            // so they must match the central directory.
                                                            testing::put32(zip.bytes,
                                                                           zip.localHeaders[0] + 22,
                                                                           2);
                                                          }),
                                                   "in its local header, but CRC-32"},
                                     DirectoryCase{"dataWithAnotherCrc",
                                                   edited({withDescriptor(deflated("a", text))},
                                                          [](RawZip& zip) {
                                                            // Offset 16 is the CRC-32. The entry has a
                                                            // descriptor so that its local header has no final
                                                            // CRC to contradict the edited one, and the mismatch
                                                            // is found against the expanded data.
                                                            testing::put32(
                                                                zip.bytes,
                                                                zip.centralHeaders[0] + 16, 1);
                                                          }),
                                                   "but the central directory records 0x00000001"},
                                     DirectoryCase{"dataThatExpandsBeyondItsRecord",
                                                   edited({withDescriptor(deflated("a", text))},
                                                          [](RawZip& zip) {
                                                            // The stream yields 71 bytes against a recorded 10,
                                                            // so expansion has to stop at the recorded size and
                                                            // not run to the stream's own end.
                                                            testing::put32(
                                                                zip.bytes,
                                                                zip.centralHeaders[0] + 24, 10);
                                                          }),
                                                   "expands to more than the 10 bytes"},
                                     DirectoryCase{
                                         "dataThatEndsShortOfItsRecord",
                                         edited({withDescriptor(deflated("a", text))},
                                                [](RawZip& zip) {
                                                  // One byte more than the data has, 72 against 71.
                                                  // The stream ends properly here, so this is found by
                                                  // comparing sizes and not by a decoding error.
                                                  testing::put32(
                                                      zip.bytes, zip.centralHeaders[0] + 24,
                                                      static_cast<std::uint32_t>(text.size() + 1));
                                                }),
                                         "holds 71 bytes, but the central directory records 72"},
                                     DirectoryCase{"deflatedDataCutShort",
                                                   edited({withDescriptor(deflated("a", text))},
                                                          [](RawZip& zip) {
                                                            // Works out the compressed length from the layout:
                                                            // the single entry's data starts 31 bytes after its
                                                            // local header, 30 fixed and 1 of name, and is
                                                            // followed by a 16-byte descriptor that touches the
                                                            // central header.
                                                            const std::uint32_t compressed =
                                                                static_cast<std::uint32_t>(
                                                                    zip.centralHeaders[0]) -
                                                                16 -
                                                                static_cast<std::uint32_t>(
                                                                    zip.localHeaders[0] + 31);
                                                            // Offset 20 is the compressed size. Taking 5 bytes
                                                            // off it cuts the stream before its end mark,
                                                            // although the missing bytes are still in the
                                                            // archive just past the recorded end.
                                                            testing::put32(
                                                                zip.bytes,
                                                                zip.centralHeaders[0] + 20,
                                                                compressed - 5);
                                                          }),
                                                   "ends before its stream does"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The reader works on the parts of an archive fetched by range: the tail for the directory, one
// entry's extent for its data, and nothing else.
TEST(ZipDirectoryByRanges, ReadsFromTheFetchedPartsOnly) {
  // An archive larger than the tail, so that its first entry is not among the tail's bytes.
  const RawZip zip = buildRawZip({stored("a", std::string(100'000, 'a')), stored("b", "plain")});
  // Signed 64-bit like the reader's offsets, so the subtraction below does not mix signed and
  // unsigned values.
  const auto size = static_cast<std::int64_t>(zip.bytes.size());
  // The arguments are the fetched bytes, where they start in the archive, and the size of the
  // whole archive. Offsets in ZIP records count from the archive's start, so the source needs the
  // second to translate them.
  ZipBytes tail(zip.bytes.substr(zip.bytes.size() - zipTailBytes), size - zipTailBytes, size);
  const ZipDirectory directory = readZipDirectory(tail, 10'000);
  ASSERT_EQ(directory.entries.size(), 2u);
  // The position is relative to the whole archive and not to the fetched tail.
  EXPECT_EQ(directory.place.offset, static_cast<std::int64_t>(zip.directoryOffset));
  try {
    // The first entry starts at offset 0, ahead of the tail. The directory alone is enough to know
    // about it, but reading its data must fail with a clear reason.
    readZipEntryBytes(tail, directory.entries[0], 1 << 20);
    ADD_FAILURE() << "read an entry that was not fetched";
  } catch (const InstallerFailureError& error) {
    EXPECT_NE(error.reason().find("were not fetched"), std::string::npos) << error.reason();
  }
  // Its position and extent come from the directory parsed out of the tail, as a caller would need
  // them to choose the next range.
  const ZipEntryRecord& b = directory.entries[1];
  // Cuts out the second entry from its local header to its extent's end, here 30 + 1 + 5 = 36
  // bytes for a stored five-letter text.
  ZipBytes extent(zip.bytes.substr(static_cast<std::size_t>(b.localHeaderOffset),
                                   static_cast<std::size_t>(b.extentEnd - b.localHeaderOffset)),
                  b.localHeaderOffset, size);
  // This source holds neither the directory nor the first entry, so success shows that the record
  // and the extent are sufficient.
  EXPECT_EQ(readZipEntryBytes(extent, b, 1 << 20), "plain");
  // The last entry has no successor to end at, so its extent reaches up to the central directory.
  EXPECT_EQ(b.extentEnd, static_cast<std::int64_t>(zip.directoryOffset));
}

// The cap is the caller's limit on one entry's expanded size, separate from the size the archive
// records.
TEST(ZipDirectoryByRanges, AnEntryAboveTheCapIsNotRead) {
  const RawZip zip = buildRawZip({deflated("a", text)});
  ZipBytes source(zip.bytes);
  const ZipDirectory directory = readZipDirectory(source, 10'000);
  try {
    // The recorded 71 bytes exceed the cap of 10. The archive is sound, so the cap is the sole
    // reason to refuse.
    readZipEntryBytes(source, directory.entries[0], 10);
    ADD_FAILURE() << "read past the cap";
  } catch (const InstallerFailureError& error) {
    // The reason quotes the recorded size, which tells this apart from the table's row where data
    // expands beyond its record.
    EXPECT_NE(error.reason().find("records 71 bytes, more than the 10 allowed"), std::string::npos)
        << error.reason();
  }
}

}  // namespace
}  // namespace corvane
