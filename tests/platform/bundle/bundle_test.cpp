/*
 * Writes small bundles into a temporary folder and checks what Bundle reads from them and what it
 * refuses to open. Information lists come as XML, as binary data from libplist or as a stored
 * fuzzer input, and values are then asked for by key. Damaged or missing lists make opening fail,
 * while an unusable value inside a good list gives an empty result for that value alone. The rest
 * checks that paths cannot leave the bundle and that file attributes describe a link itself, not
 * its target.
 */
#include "platform/bundle/bundle.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "foundation/errors.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;

// The entries go into the dictionary as they are, without escaping, so callers pass complete key
// and value elements. An empty string gives a valid list with an empty dictionary.
std::string xmlPlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" +
         entries + "</dict></plist>\n";
}

std::string binaryPlist(const std::string& identifier) {
  // libplist's node type is a plain void pointer, hence the unique_ptr to void with its own
  // deleter.
  std::unique_ptr<void, void (*)(void*)> dict(
      plist_new_dict(), [](void* node) { plist_free(static_cast<plist_t>(node)); });
  // The dictionary takes over the new string node, so freeing the dictionary frees both; freeing
  // the string as well would be a double free.
  plist_dict_set_item(static_cast<plist_t>(dict.get()), "CFBundleIdentifier",
                      plist_new_string(identifier.c_str()));
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(static_cast<plist_t>(dict.get()), &data, &length);
  // Binary lists contain NUL bytes, so the length is passed explicitly. The copy is made before
  // the buffer goes back to libplist.
  std::string result(data, length);
  plist_to_bin_free(data);
  return result;
}

TEST(Bundle, ReadsXmlAndBinaryInformationLists) {
  TemporaryDirectory folder;
  writeFile(folder / "X.app/Contents/Info.plist",
            xmlPlist("<key>CFBundleIdentifier</key><string>app.corvane.desktop</string>"
                     "<key>CFBundleVersion</key><string>3.1.4</string>"
                     "<key>CFBundleShortVersionString</key><integer>3</integer>"
                     "<key>CFBundleExecutable</key><string>Corvane</string>"));
  const auto xml = Bundle::open(folder / "X.app");
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->bundleIdentifier(), "app.corvane.desktop");
  EXPECT_EQ(xml->stringValue("CFBundleVersion"), "3.1.4");
  // Values are read exactly: a number is not turned into text.
  EXPECT_EQ(xml->stringValue("CFBundleShortVersionString"), std::nullopt);
  // No executable was written to this bundle: the path is built from the name in the list and does
  // not show that the file exists.
  EXPECT_EQ(xml->executableURL(), folder / "X.app/Contents/MacOS/Corvane");

  writeFile(folder / "Y.app/Contents/Info.plist", binaryPlist("app.corvane.other"));
  const auto binary = Bundle::open(folder / "Y.app");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->bundleIdentifier(), "app.corvane.other");
  // The binary list holds nothing but the identifier, and a missing executable name is an empty
  // result, not a failure to open.
  EXPECT_EQ(binary->executableURL(), std::nullopt);
}

TEST(Bundle, RefusesWhatIsNotABundle) {
  TemporaryDirectory folder;
  // This bundle is the target of both links below and also the control case at the end, which
  // shows that the links are refused although what they point to is good.
  writeFile(folder / "real.app/Contents/Info.plist",
            xmlPlist("<key>CFBundleIdentifier</key><string>app.corvane.desktop</string>"));
  writeFile(folder / "array.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
  writeFile(folder / "garbage.app/Contents/Info.plist", "not a property list");
  writeFile(folder / "empty.app/Contents/Info.plist", "");
  std::filesystem::create_directories(folder / "noinfo.app/Contents");
  writeFile(folder / "file.app", "plain file");
  // Links inside the bundle are never followed.
  std::filesystem::create_directories(folder / "linkedinfo.app/Contents");
  std::filesystem::create_symlink(folder / "real.app/Contents/Info.plist",
                                  folder / "linkedinfo.app/Contents/Info.plist");
  std::filesystem::create_directories(folder / "linkedcontents.app");
  std::filesystem::create_directory_symlink(folder / "real.app/Contents",
                                            folder / "linkedcontents.app/Contents");
  std::filesystem::create_directories(folder / "fifo.app/Contents");
  // Opening a FIFO for reading normally waits for a writer, so a reader that did not guard against
  // it would hang here instead of failing.
  ASSERT_EQ(::mkfifo((folder / "fifo.app/Contents/Info.plist").c_str(), 0600), 0);

  // "missing.app" is the one name that was not created above.
  for (const char* name : {"array.app", "garbage.app", "empty.app", "noinfo.app", "file.app",
                           "missing.app", "linkedinfo.app", "linkedcontents.app", "fifo.app"}) {
    EXPECT_FALSE(Bundle::open(folder / name)) << name;
  }
  EXPECT_TRUE(Bundle::open(folder / "real.app"));
}

// A binary plist the fuzzer found (kept with its seeds): one of its keys holds a NUL byte, and
// libplist aborts the process when such a key's text is read. The reader looks values up by key
// instead, so the list is read and the damaged keys simply match nothing.
TEST(Bundle, AKeyWithANulByteDoesNotAbortTheReader) {
  TemporaryDirectory folder;
  writeFile(folder / "X.app/Contents/Info.plist",
            testing::readFile(std::string(CORVANE_FUZZ_SEEDS) + "/bundle/crash-key-with-nul"));
  const auto bundle = Bundle::open(folder / "X.app");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->stringValue("CFBundleVersion"), "1.0.0");
  EXPECT_EQ(bundle->bundleIdentifier(), std::nullopt);
  EXPECT_EQ(bundle->stringValue(std::string_view("CF\tx", 4)), std::nullopt);
}

TEST(Bundle, ExecutableNameMustBeAPlainFileName) {
  TemporaryDirectory folder;
  for (const char* name : {"..", ".", "../../bin/sh", "a/b", ""}) {
    // Each round overwrites the same list, so the bundle differs only in the executable name.
    writeFile(folder / "A.app/Contents/Info.plist",
              xmlPlist(std::string("<key>CFBundleExecutable</key><string>") + name + "</string>"));
    const auto bundle = Bundle::open(folder / "A.app");
    // A bad name does not spoil the bundle: it still opens and only the executable's path is
    // withheld.
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->executableURL(), std::nullopt) << name;
  }
}

TEST(Bundle, OpenContentsRefusesClimbingOut) {
  TemporaryDirectory folder;
  writeFile(folder / "A.app/Contents/Info.plist", xmlPlist(""));
  // The file exists, so the refusals below cannot be explained by a missing target.
  writeFile(folder / "secret", "x");
  const auto bundle = Bundle::open(folder / "A.app");
  ASSERT_TRUE(bundle);
  EXPECT_FALSE(bundle->openContents("../secret"));
  // This path goes down one level and up two, ending at the file beside A.app, although it begins
  // inside the bundle.
  EXPECT_FALSE(bundle->openContents("Contents/../../secret"));
  EXPECT_TRUE(bundle->openContents("Contents/Info.plist"));
}

TEST(ResourceValues, DoNotFollowTheFinalLink) {
  TemporaryDirectory folder;
  std::filesystem::create_directories(folder / "dir");
  writeFile(folder / "file", "x");
  std::filesystem::create_directory_symlink(folder / "dir", folder / "link");
  // "link" points to a folder and yet must not be reported as one, which is the result of
  // examining the link itself.
  const std::tuple<const char*, bool, bool> cases[] = {
      {"dir", true, false}, {"file", false, false}, {"link", false, true}};
  for (const auto& [name, isDirectory, isLink] : cases) {
    const auto values = readResourceValues(folder / name);
    EXPECT_EQ(values.isDirectory, isDirectory) << name;
    EXPECT_EQ(values.isSymbolicLink, isLink) << name;
  }
  // A missing path is an exception, so it cannot be mistaken for a plain file, whose two flags are
  // also false.
  EXPECT_THROW(readResourceValues(folder / "missing"), FileSystemError);
}

}  // namespace
}  // namespace corvane::platform
