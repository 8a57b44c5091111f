/*
 * Pins down the text formats of a signature: field escaping, the resource list and the code
 * directory. Each value is written out, compared or parsed back, and near misses of the text must
 * parse to nullopt. Together the tests require one accepted spelling per value, so two different
 * texts cannot stand for the same content.
 */
#include "platform/codesign/signature_format.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

// As long as a SHA-256 digest in lowercase hex, the form the parser accepts. Two values make a
// mix-up between fields visible.
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

TEST(SignatureFormat, EscapesEveryByteOutsideThePlainSet) {
  EXPECT_EQ(escapeField("Contents/MacOS/Corvane-1.0_x+y,z=w@h:~"),
            "Contents/MacOS/Corvane-1.0_x+y,z=w@h:~");
  EXPECT_EQ(escapeField("a b%c\nd\x01\xff"), "a%20b%25c%0Ad%01%FF");
  // Starts at 1, so the round trip covers all byte values except NUL.
  std::string everyByte;
  for (int byte = 1; byte < 256; ++byte) {
    everyByte.push_back(static_cast<char>(byte));
  }
  EXPECT_EQ(unescapeField(escapeField(everyByte)), everyByte);
  // Only the canonical form is read back.
  for (const char* text : {"%41", "%0a", "%2", "%", "%G0", "a b", "a\tb", "%2F"}) {
    // %41 and %2F decode to A and a slash, which escapeField leaves bare, and %0a uses lowercase
    // hex where the writer uses uppercase.
    EXPECT_EQ(unescapeField(text), std::nullopt) << text;
  }
}

TEST(SignatureFormat, ResourceListHasOneTextForm) {
  // Entries are in ascending path order, which the parser insists on. The third field depends on
  // the kind: empty for a directory, a digest for nested code and files, the target for a link. A
  // target may contain "..", though an entry's own path may not.
  const ResourceList list{{
      {ResourceEntry::Kind::directory, "Contents", ""},
      {ResourceEntry::Kind::nested, "Contents/Helpers/Helper.app", digestA},
      {ResourceEntry::Kind::file, "Contents/Info.plist", digestB},
      {ResourceEntry::Kind::link, "Contents/Resources/cur rent", "../A B"},
  }};
  const std::string text = list.serialize();
  EXPECT_EQ(text,
            "corvane-code-resources 1\n"
            "directory Contents\n"
            "nested Contents/Helpers/Helper.app " +
                digestA +
                "\n"
                "file Contents/Info.plist " +
                digestB +
                "\n"
                "link Contents/Resources/cur%20rent ../A%20B\n");
  const auto parsed = ResourceList::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->entries, list.entries);

  const std::string header = "corvane-code-resources 1\n";
  // Most entries spoil one detail of a valid list. Sorting must be strict: b before a is refused,
  // and so is the same path twice.
  const std::string refused[] = {
      "",
      "corvane-code-resources 2\n",
      header + "file Contents/a " + digestA,           // no final line feed
      header + "file Contents/a " + digestA + "\n\n",  // empty line
      header + "file Contents/b " + digestA + "\nfile Contents/a " + digestA + "\n",  // order
      header + "file Contents/a " + digestA + "\nfile Contents/a " + digestA + "\n",  // twice
      header + "file Contents/a " + digestA.substr(1) + "\n",
      header + "file Contents/a " + std::string(64, 'A') + "\n",
      header + "file  Contents/a " + digestA + "\n",
      header + "file Contents/a " + digestA + " \n",
      header + "directory Contents x\n",
      header + "socket Contents/a\n",
      header + "file /etc/passwd " + digestA + "\n",
      header + "file Contents/../x " + digestA + "\n",
      header + "file Contents//x " + digestA + "\n",
      header + "file Contents/ " + digestA + "\n",
      header + "link Contents/a \n",
      header + "file Contents/%41 " + digestA + "\n",
  };
  for (const auto& line : refused) {
    EXPECT_EQ(ResourceList::parse(line), std::nullopt) << line;
  }
}

TEST(SignatureFormat, CodeDirectoryHasOneTextForm) {
  const CodeDirectory directory{"app.corvane.desktop", "TEAM000001", digestA, digestB, digestA};
  const std::string text = directory.serialize();
  EXPECT_EQ(text,
            "corvane-code-directory 1\nidentifier app.corvane.desktop\nteam TEAM000001\n"
            "info-plist " +
                digestA + "\nresources " + digestB + "\nexecutable " + digestA + "\n");
  EXPECT_EQ(CodeDirectory::parse(text), directory);
  CodeDirectory noExecutable = directory;
  // An absent executable digest must survive the round trip as absent.
  noExecutable.executableSha256.reset();
  EXPECT_EQ(CodeDirectory::parse(noExecutable.serialize()), noExecutable);

  std::string swapped = text;
  // Overwrites the ten letters of the first field name with ten others, leaving a name the format
  // does not have on the second line.
  swapped.replace(swapped.find("identifier"), 10, "team______");
  // The last text is complete except for its empty identifier, so a field that is present but
  // blank is refused too.
  for (const std::string& bad :
       {text.substr(0, text.size() - 1), text + "extra 1\n", swapped,
        std::string("corvane-code-directory 1\nidentifier \nteam T\ninfo-plist ") + digestA +
            "\nresources " + digestA + "\nexecutable none\n"}) {
    EXPECT_EQ(CodeDirectory::parse(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace corvane::platform
