/*
 * Builds small bundles in temporary folders, signs them with certificates made for the run, and
 * checks the verdict of the verifier on each. Most tests are tables whose rows change one thing,
 * in the files, the signing identity or the arguments, and name a part of the expected reason. A
 * row works on its own fresh bundle or its own copy of the signature files, so no change reaches
 * the next row. Verdicts are turned into text, with "valid" standing for success, so that accepted
 * and refused rows share one comparison. The remaining tests cover the summary of a valid
 * signature, the signer's own refusals, and which folders hold nested code.
 */
#include "platform/codesign/code_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "engine/verification/code_requirement.h"
#include "platform/codesign/bundle_inventory.h"
#include "platform/codesign/code_signature_error.h"
#include "platform/codesign/openssl_handles.h"
#include "platform/codesign/requirement.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tools/codesign/signer.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;
namespace openssl = platform::openssl;

// Used both for the test certificates and for the requirement passed to the verifier, so the two
// agree unless a row changes one of them.
constexpr std::string_view team = "TESTTEAM01";

// An application with resources, a link, a nested helper application and a framework without an
// executable.
void makeApplication(const fs::path& app) {
  // The callbacks adjust the description of a bundle before it is written. The rows below depend
  // on the exact paths created here, so renaming one means changing the expected reasons too.
  testing::makeBundle(app, [](auto& bundle) {
    // The length is given because the content starts with a NUL byte, at which a plain C string
    // would end: 3 control bytes and the 5 characters of " data" make 8.
    bundle.files["Contents/Resources/data.bin"] = std::string("\x00\x01\x02 data", 8);
    // The space and the percent sign both need escaping in the resource list; a row below expects
    // them as %20 and %25.
    bundle.files["Contents/Resources/name with spaces%.txt"] = "spaces";
  });
  fs::create_symlink("en.lproj", app / "Contents/Resources/current");
  testing::makeBundle(app / "Contents/Helpers/Helper.app", [](auto& bundle) {
    bundle.identifier = "app.corvane.helper";
    bundle.executableName = "Helper";
  });
  testing::makeBundle(app / "Contents/Frameworks/Corvane.framework", [](auto& bundle) {
    bundle.identifier = "app.corvane.framework";
    bundle.executableName = std::nullopt;
    // Assigning replaces the whole file map, while the application above only adds to it, so
    // shared.txt is the only entry left in the framework's map.
    bundle.files = {{"Contents/Resources/shared.txt", "shared"}};
  });
}

// XOR with 0x20 always changes the byte and keeps the file's length, so a check of sizes alone
// would not notice. The 's' of "shared" (0x73), for example, becomes 'S' (0x53). A failed ASSERT
// returns from this helper only; the file then stays as it was and the test is already marked as
// failed.
void flipByte(const fs::path& file, std::size_t offset = 0) {
  std::string content = readFile(file);
  ASSERT_LT(offset, content.size()) << file;
  content[offset] = static_cast<char>(content[offset] ^ 0x20);
  writeFile(file, content);
}

// Changes the first occurrence only. A missing text is a test failure, because otherwise the row
// would go on with an unchanged file and test nothing.
void replaceText(const fs::path& file, const std::string& from, const std::string& to) {
  std::string content = readFile(file);
  const auto at = content.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  content.replace(at, from.size(), to);
  writeFile(file, content);
}

// Signs the (possibly rewritten) code directory again with the publisher's own key, as only the
// publisher could.
void resignCodeDirectory(const fs::path& app, const codesign::DevelopmentPki& pki) {
  // Reads the code directory as it stands on disk, so any rewriting has to come before this call.
  const auto identity = codesign::SigningIdentity::fromPem(pki.leafKeyPem, pki.chainPem());
  const std::string directory = readFile(app / "Contents/_CodeSignature/CodeDirectory");
  const auto data = openssl::memoryReader(directory.data(), directory.size());
  // Carries the certificate after the leaf in the chain into the signature, so that a verifier
  // holding only the root can link the leaf to it.
  const openssl::CertificateStack extra(sk_X509_new_null());
  ASSERT_TRUE(extra);
  // The stack and identity both hold this certificate, so the stack is given a reference of its
  // own.
  ASSERT_EQ(X509_up_ref(identity.chain()[1].get()), 1);
  sk_X509_push(extra.get(), identity.chain()[1].get());
  // CMS_DETACHED leaves the signed content out, as the code directory is a file of its own.
  // CMS_BINARY keeps OpenSSL from translating line endings, so the signature covers the file's
  // exact bytes.
  const openssl::Cms cms(CMS_sign(identity.leaf(), identity.key(), extra.get(), data.get(),
                                  CMS_DETACHED | CMS_BINARY));
  ASSERT_TRUE(cms);
  const openssl::Bio out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(i2d_CMS_bio(out.get(), cms.get()), 1);
  char* bytes = nullptr;
  // Sets bytes to memory that the BIO still owns, so it has to be copied while out is alive. The
  // length is needed because DER may contain NUL bytes.
  const long length = BIO_get_mem_data(out.get(), &bytes);
  writeFile(app / "Contents/_CodeSignature/CodeSignature",
            std::string(bytes, static_cast<std::size_t>(length)));
}

// Turns a verdict into text: the message of a CodeSignatureError, or "valid" when nothing is
// thrown. An exception of another type passes through and fails the test, so a crash in the
// verifier is not mistaken for a refusal.
std::string reasonOf(const std::function<void()>& verify) {
  try {
    verify();
  } catch (const CodeSignatureError& error) {
    return error.what();
  }
  return "valid";
}

struct TamperCase {
  const char* name;
  // Receives the PKI that signed the bundle, so that a row can sign something again with the same
  // key.
  std::function<void(const fs::path& app, const codesign::DevelopmentPki& pki)> tamper;
  const char* reason;  // a part of the verifier's reason
};

// Signs an intact application, changes one thing and expects the matching reason. The rows marked
// "valid" are controls: they show that building, signing and verifying succeed when nothing that
// matters has changed.
TEST(CodeSignature, AnyChangeToASignedBundleIsRefused) {
  const auto pki = testing::makeTestPki(team);
  codesign::DevelopmentPkiOptions otherTeamOptions;
  otherTeamOptions.team = "OTHERTEAM1";
  // Issued from the same PKI as the publisher's leaf, so its chain leads to the accepted root and
  // only the team differs.
  const auto otherTeam = codesign::issueLeaf(pki, otherTeamOptions);
  const TamperCase cases[] = {
      {"untouched", [](auto&, auto&) {}, "valid"},
      {"a byte of a resource",
       [](auto& app, auto&) { flipByte(app / "Contents/Resources/data.bin", 3); },
       "Contents/Resources/data.bin: file was changed"},
      {"a byte of the executable",
       [](auto& app, auto&) { flipByte(app / "Contents/MacOS/Corvane", 200); },
       "Contents/MacOS/Corvane: the executable does not match"},
      {"a byte of Info.plist",
       [](auto& app, auto&) { replaceText(app / "Contents/Info.plist", "1.0.0", "1.0.1"); },
       "Contents/Info.plist does not match"},
      {"a file added",
       [](auto& app, auto&) { writeFile(app / "Contents/Resources/extra.txt", "x"); },
       "Contents/Resources/extra.txt: file is not in the signature"},
      {"a file added at the top", [](auto& app, auto&) { writeFile(app / "README", "x"); },
       "README: file is not in the signature"},
      {"a file removed", [](auto& app, auto&) { fs::remove(app / "Contents/Resources/data.bin"); },
       "Contents/Resources/data.bin: recorded file is missing"},
      {"a file renamed",
       [](auto& app, auto&) {
         // Leaves one recorded file missing and one file unrecorded. The expected reason names
         // data.bin, which sorts before data.bin.renamed.
         fs::rename(app / "Contents/Resources/data.bin",
                    app / "Contents/Resources/data.bin.renamed");
       },
       "Contents/Resources/data.bin: recorded file is missing"},
      {"a name with an escaped byte changed",
       [](auto& app, auto&) {
         // Also leaves a missing and an extra file, but here the new name is the shorter one and
         // sorts first, so the extra file is the one reported.
         fs::rename(app / "Contents/Resources/name with spaces%.txt",
                    app / "Contents/Resources/name with spaces%.tx");
       },
       "Contents/Resources/name%20with%20spaces%25.tx: file is not in the signature"},
      {"an empty folder added",
       [](auto& app, auto&) { fs::create_directory(app / "Contents/PlugIns"); },
       "Contents/PlugIns: folder is not in the signature"},
      {"a file replaced by a link to the same content",
       [](auto& app, auto&) {
         // The link leads to the same bytes, so a comparison that followed links would find
         // nothing wrong; the kind of the item has to be compared as well.
         fs::rename(app / "Contents/Resources/data.bin", app / "Contents/Resources/data.old");
         fs::create_symlink("data.old", app / "Contents/Resources/data.bin");
       },
       "Contents/Resources/data.bin: recorded as file, is a link"},
      {"the executable replaced by a link to an identical copy",
       [](auto& app, auto&) {
         // As with data.bin, reading through the link would give the recorded content. The
         // executable must itself be a regular file.
         fs::rename(app / "Contents/MacOS/Corvane", app / "Contents/MacOS/Corvane.real");
         fs::create_symlink("Corvane.real", app / "Contents/MacOS/Corvane");
       },
       "Contents/MacOS/Corvane: the executable does not match"},
      {"a link added inside",
       [](auto& app, auto&) { fs::create_symlink("data.bin", app / "Contents/Resources/alias"); },
       "Contents/Resources/alias: link is not in the signature"},
      {"a link retargeted inside",
       [](auto& app, auto&) {
         // create_symlink fails if the path already exists, so the old link has to go first. The
         // new target stays within the bundle, which leaves the changed target as the only reason
         // to refuse.
         fs::remove(app / "Contents/Resources/current");
         fs::create_symlink("data.bin", app / "Contents/Resources/current");
       },
       "Contents/Resources/current: link was changed"},
      {"a link retargeted out of the bundle",
       [](auto& app, auto&) {
         // The target is resolved from the link's folder, Contents/Resources: one step up is
         // Contents, two is the bundle, and three is the folder that holds the bundle.
         fs::remove(app / "Contents/Resources/current");
         fs::create_symlink("../../..", app / "Contents/Resources/current");
       },
       "Contents/Resources/current: link to \"../../..\" leads outside the bundle"},
      {"an absolute link added",
       [](auto& app, auto&) { fs::create_symlink(app / "Contents", app / "Contents/self"); },
       "leads outside the bundle"},
      {"a FIFO added",
       [](auto& app, auto&) {
         ASSERT_EQ(::mkfifo((app / "Contents/Resources/pipe").c_str(), 0644), 0);
       },
       "Contents/Resources/pipe: not a regular file, folder or link"},
      {"a file slipped into the signature folder",
       [](auto& app, auto&) { writeFile(app / "Contents/_CodeSignature/extra", "x"); },
       "must hold exactly"},
      {"the signature folder replaced by a link",
       [](auto& app, auto&) {
         // The target is relative to Contents, so the link does reach the moved files and all of
         // them could be read through it. The refusal comes from the signature folder being a
         // link.
         fs::rename(app / "Contents/_CodeSignature", app / "signature");
         fs::create_directory_symlink("../signature", app / "Contents/_CodeSignature");
       },
       "cannot open Contents/_CodeSignature"},
      {"the resource list rewritten to admit an added file",
       [](auto& app, auto&) {
         // The file is empty and the line added below carries a digest for it, so file and list
         // agree with each other. What still refuses the bundle is the code directory, which was
         // signed with a record of the earlier list.
         writeFile(app / "Contents/Resources/zzz", "");
         std::string list = readFile(app / "Contents/_CodeSignature/CodeResources");
         list +=
             "file Contents/Resources/zzz "
             "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n";
         writeFile(app / "Contents/_CodeSignature/CodeResources", list);
       },
       "the resource list does not match the code directory"},
      {"the code directory rewritten",
       [](auto& app, auto&) {
         // One letter changes and the length stays the same. The text would still read as an
         // identifier, so it is the signature over these bytes that has to catch it.
         replaceText(app / "Contents/_CodeSignature/CodeDirectory", "app.corvane.desktop",
                     "app.corvane.desktoq");
       },
       "the signature does not match the code directory"},
      {"the code directory's team rewritten and signed again",
       [](auto& app, auto& signer) {
         // The rewriting comes first so that the new signature covers it. The signature is then
         // valid, and only comparing the recorded team with the signing certificate reveals the
         // change.
         replaceText(app / "Contents/_CodeSignature/CodeDirectory", "team TESTTEAM01",
                     "team OTHERTEAM1");
         resignCodeDirectory(app, signer);
       },
       "the code directory's team \"OTHERTEAM1\" is not the signing certificate's organisational "
       "unit"},
      {"the signature made again over the same code directory",
       [](auto& app, auto& signer) { resignCodeDirectory(app, signer); }, "valid"},
      {"the signature cut short",
       [](auto& app, auto&) {
         const auto signature = readFile(app / "Contents/_CodeSignature/CodeSignature");
         writeFile(app / "Contents/_CodeSignature/CodeSignature",
                   signature.substr(0, signature.size() / 2));
       },
       "the signature is not CMS signed data"},
      {"no signature at all",
       [](auto& app, auto&) { fs::remove_all(app / "Contents/_CodeSignature"); },
       "the bundle is not signed"},
      {"nested code unsigned",
       [](auto& app, auto&) {
         // The application's own signature is left alone. The reason begins with the path of the
         // nested bundle, followed by the reason found inside it.
         fs::remove_all(app / "Contents/Helpers/Helper.app/Contents/_CodeSignature");
       },
       "nested code Contents/Helpers/Helper.app: the bundle is not signed"},
      {"nested code tampered",
       [](auto& app, auto&) {
         flipByte(app / "Contents/Frameworks/Corvane.framework/Contents/Resources/shared.txt");
       },
       "nested code Contents/Frameworks/Corvane.framework: Contents/Resources/shared.txt: file "
       "was changed"},
      {"nested code re-signed validly, but not the recorded one",
       [](auto& app, auto& signer) {
         // The helper is valid by itself after signing, but the application's resource list still
         // records the earlier one. Nested code therefore has to match its record in addition to
         // passing its own check.
         writeFile(app / "Contents/Helpers/Helper.app/Contents/Resources/new.txt", "new");
         testing::signBundle(app / "Contents/Helpers/Helper.app", signer, "app.corvane.helper");
       },
       "Contents/Helpers/Helper.app: nested code was changed"},
      {"nested code re-signed by another team under the same root",
       [&otherTeam](auto& app, auto&) {
         // The new signature also differs from the recorded one; the reason expected here is the
         // team, which must be the same as that of the enclosing application.
         testing::signBundle(app / "Contents/Helpers/Helper.app", otherTeam, "app.corvane.helper");
       },
       "nested code Contents/Helpers/Helper.app: signed by team \"OTHERTEAM1\", not "
       "\"TESTTEAM01\""},
      {"nested code turned into a plain folder",
       [](auto& app, auto&) {
         // Without its Info.plist the folder no longer counts as a bundle, so its kind differs
         // from the recorded one.
         fs::remove(app / "Contents/Helpers/Helper.app/Contents/Info.plist");
       },
       "Contents/Helpers/Helper.app: recorded as nested code, is a folder"},
  };
  for (const auto& test : cases) {
    TemporaryDirectory folder;
    const auto app = folder / "Corvane.app";
    makeApplication(app);
    // Signing has to come before tampering: a bundle signed afterwards would simply record the
    // changed state as its own.
    testing::signBundle(app, pki);
    test.tamper(app, pki);
    const auto reason =
        reasonOf([&] { verifyCodeSignature(app, pki.rootPem, appCodeRequirement(team)); });
    EXPECT_NE(reason.find(test.reason), std::string::npos)
        << test.name << ": expected \"" << test.reason << "\", got \"" << reason << "\"";
  }
}

// Files hashed side by side are still each compared with their own record, wherever they are in
// the walk and whatever their size.
TEST(CodeSignature, EveryFileOfABundleWithManyFilesIsChecked) {
  const auto pki = testing::makeTestPki(team);
  // Spreads the files over 12 folders, 25 in each. Index 151, for example, gives
  // folder7/file151.bin, since 151 is 12 times 12 plus 7.
  auto pathOf = [](int index) {
    return "Contents/Resources/folder" + std::to_string(index % 12) + "/file" +
           std::to_string(index) + ".bin";
  };
  auto makeMany = [&](const fs::path& app) {
    testing::makeBundle(app, [&](auto& bundle) {
      for (int index = 0; index < 300; ++index) {
        // Mostly small files, every 50th one of a few hundred KiB.
        const std::size_t size = index % 50 == 0 ? 300000 + index : 10 + index * 37;
        // No two files have the same size: the small ones run from 47 bytes (index 1) to 11073
        // (index 299), and the large ones start at 300000. A digest held against another file's
        // record can therefore not match by chance. File 0 has exactly 300000 bytes, so the row
        // that changes offset 299999 touches its last byte.
        bundle.files[pathOf(index)] = std::string(size, static_cast<char>('a' + index % 26));
      }
    });
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> tamper;
    std::string reason;
  };
  const Case cases[] = {
      {"untouched", [](auto&) {}, "valid"},
      {"the first file changed", [&](auto& app) { flipByte(app / pathOf(0), 299999); },
       pathOf(0) + ": file was changed"},
      {"a file in the middle changed", [&](auto& app) { flipByte(app / pathOf(151)); },
       pathOf(151) + ": file was changed"},
      {"the last file changed", [&](auto& app) { flipByte(app / pathOf(299), 5); },
       pathOf(299) + ": file was changed"},
      {"a large file swapped for a link to a copy",
       [&](auto& app) {
         // File 100 lies in Contents/Resources/folder4, so two steps up from the link is Contents,
         // where the copy now is. The link stays inside the bundle and leads to the same bytes,
         // which leaves its kind as the difference.
         fs::rename(app / pathOf(100), app / "Contents/copy.bin");
         fs::create_symlink("../../copy.bin", app / pathOf(100));
       },
       pathOf(100) + ": recorded as file, is a link"},
  };
  for (const auto& test : cases) {
    TemporaryDirectory folder;
    const auto app = folder / "Corvane.app";
    makeMany(app);
    testing::signBundle(app, pki);
    test.tamper(app);
    const auto reason =
        reasonOf([&] { verifyCodeSignature(app, pki.rootPem, appCodeRequirement(team)); });
    EXPECT_NE(reason.find(test.reason), std::string::npos)
        << test.name << ": expected \"" << test.reason << "\", got \"" << reason << "\"";
  }
}

TEST(CodeSignature, ReportsWhatAValidSignatureSays) {
  TemporaryDirectory folder;
  const auto pki = testing::makeTestPki(team);
  const auto app = folder / "Corvane.app";
  makeApplication(app);
  testing::signBundle(app, pki);
  const auto summary = verifyCodeSignature(app, pki.rootPem, appCodeRequirement(team));
  EXPECT_EQ(summary.identifier, "app.corvane.desktop");
  EXPECT_EQ(summary.team, team);
  // The leaf comes first, which the team in its subject confirms, and the root comes last.
  ASSERT_EQ(summary.certificateSubjects.size(), 3u);
  EXPECT_NE(summary.certificateSubjects[0].find("OU=TESTTEAM01"), std::string::npos);
  // Listed in path order, although makeApplication creates the helper before the framework.
  EXPECT_EQ(summary.nestedCode, (std::vector<std::string>{"Contents/Frameworks/Corvane.framework",
                                                          "Contents/Helpers/Helper.app"}));
  // The display reads the same without verifying.
  const auto described = describeCodeSignature(app);
  EXPECT_EQ(described.identifier, summary.identifier);
  // No anchor is passed to describeCodeSignature, so its list lacks the last subject, that of the
  // root. The iterators leave out exactly that one.
  EXPECT_EQ(described.certificateSubjects,
            std::vector<std::string>(summary.certificateSubjects.begin(),
                                     summary.certificateSubjects.end() - 1));
  EXPECT_EQ(described.nestedCode, summary.nestedCode);

  // The bundle may be reached through a link, as the platform's bundle opener allows; signing
  // again replaces the earlier signature.
  fs::create_directory_symlink(app, folder / "Link.app");
  EXPECT_NO_THROW(verifyCodeSignature(folder / "Link.app", pki.rootPem, appCodeRequirement(team)));
  testing::signBundle(app, pki);
  EXPECT_NO_THROW(verifyCodeSignature(app, pki.rootPem, appCodeRequirement(team)));
}

struct IdentityCase {
  const char* name;
  // Turns the test's shared PKI into the one that signs: the same, one with another leaf under the
  // same root, or an entirely new one.
  std::function<codesign::DevelopmentPki(const codesign::DevelopmentPki& pki)> signer;
  std::string identifier;
  // Given the PKI that signed.
  std::function<std::string(const codesign::DevelopmentPki& pki)> anchor;
  // The requirement text handed to the verifier; most rows keep the publisher's.
  std::string requirement;
  std::string reason;
};

codesign::DevelopmentPki same(const codesign::DevelopmentPki& pki) {
  return pki;
}
// Gives the root of the PKI that signed, so that the chain ends at the anchor even in rows that
// make a new PKI.
std::string rootOf(const codesign::DevelopmentPki& pki) {
  return pki.rootPem;
}

// The fields are filled by position: code directory, resource list, signature. They are all text,
// so a swapped pair would still compile and would only show up as a refusal.
SignatureFileContents signatureFilesOf(const fs::path& bundle) {
  const fs::path folder = bundle / "Contents/_CodeSignature";
  return {readFile(folder / "CodeDirectory"), readFile(folder / "CodeResources"),
          readFile(folder / "CodeSignature")};
}

// The signature files alone, as an update fetches them before the bundle exists: the same checks
// as for the bundle, except those of its items.
TEST(CodeSignature, SignatureFilesAloneAreCheckedAsTheBundlesAre) {
  const auto pki = testing::makeTestPki(team);
  TemporaryDirectory folder;
  const auto app = folder / "Corvane.app";
  makeApplication(app);
  testing::signBundle(app, pki);
  const std::string requirement = appCodeRequirement(team);
  const SignatureFileContents files = signatureFilesOf(app);

  const VerifiedSignatureFiles verified =
      verifySignatureFiles(files, pki.rootPem, requirement, std::nullopt);
  EXPECT_EQ(verified.directory, *CodeDirectory::parse(files.codeDirectory));
  EXPECT_EQ(verified.resources.serialize(), files.resourceList);
  // Both ways of checking must report the same signer for the same bundle.
  EXPECT_EQ(verified.signerSha256, verifyCodeSignature(app, pki.rootPem, requirement).signerSha256);
  ASSERT_NE(findEntry(verified.resources, "Contents/Helpers/Helper.app"), nullptr);

  const SignatureFileContents helper = signatureFilesOf(app / "Contents/Helpers/Helper.app");
  // Nested code is tied to the enclosing application by its team. The requirement is left empty
  // here, as the application's names the application's own identifier, which a helper does not
  // have.
  EXPECT_EQ(verifySignatureFiles(helper, pki.rootPem, "", std::string(team)).directory.identifier,
            "app.corvane.helper");

  struct Case {
    const char* name;
    std::function<SignatureFileContents()> files;
    std::string anchor;
    std::optional<std::string> enclosingTeam;
    const char* reason;
  };
  // Builds a function that returns a changed copy of the signature files. The returned lambda
  // captures by value because the change parameter is gone by the time the loop calls it, and
  // copying on each call keeps the intact files as they are for other rows.
  const auto changed = [&](std::function<void(SignatureFileContents&)> change) {
    return [files, change] {
      SignatureFileContents copy = files;
      change(copy);
      return copy;
    };
  };
  // The row with another anchor uses the same team name but a newly made PKI, so equal names do
  // not make a chain trusted. The last two rows give the helper's valid files to a check that
  // expects a different owner or a different identifier.
  const Case cases[] = {
      {"a code directory changed after signing",
       changed([](auto& f) { f.codeDirectory.back() = ' '; }), pki.rootPem, std::nullopt,
       "does not match the code directory"},
      {"a resource list changed after signing",
       changed([](auto& f) { f.resourceList += "directory Contents/More\n"; }), pki.rootPem,
       std::nullopt, "the resource list does not match the code directory"},
      {"a signature cut short",
       changed([](auto& f) { f.signature.resize(f.signature.size() / 2); }), pki.rootPem,
       std::nullopt, "not CMS signed data"},
      {"another anchor", [files] { return files; }, testing::makeTestPki(team).rootPem,
       std::nullopt, "not trusted"},
      {"nested code of another team", [helper] { return helper; }, pki.rootPem,
       std::string("OTHERTEAM1"), "not \"OTHERTEAM1\""},
      {"nested code as the app", [helper] { return helper; }, pki.rootPem, std::nullopt,
       "does not satisfy the code requirement"},
  };
  for (const auto& test : cases) {
    const std::string reason = reasonOf(
        [&] { verifySignatureFiles(test.files(), test.anchor, requirement, test.enclosingTeam); });
    EXPECT_NE(reason.find(test.reason), std::string::npos) << test.name << ": " << reason;
  }

  // The recorded signature says who signed a copy, not whether its items are intact.
  flipByte(app / "Contents/Resources/data.bin", 3);
  // After the flipped byte the full check refuses the bundle, while the recorded signature next to
  // it is still accepted with an unchanged resource list.
  EXPECT_NE(reasonOf([&] { verifyCodeSignature(app, pki.rootPem, requirement); }), "valid");
  EXPECT_EQ(verifyRecordedSignature(app, pki.rootPem, requirement).resources.serialize(),
            files.resourceList);
  // Leaving the items unchecked does not relax the rule for the signature folder itself, which
  // must still hold its complete set of files.
  fs::remove(app / "Contents/_CodeSignature/CodeSignature");
  EXPECT_NE(reasonOf([&] {
              verifyRecordedSignature(app, pki.rootPem, requirement);
            }).find("must hold exactly"),
            std::string::npos);
}

TEST(CodeSignature, OnlyThePublishersChainAndIdentifierSatisfyTheRequirement) {
  using std::chrono::hours;
  const std::string requirement = appCodeRequirement(team);
  const std::string app = "app.corvane.desktop";
  const std::string notSatisfied = "does not satisfy the code requirement";
  using Adjust = std::function<void(codesign::DevelopmentPkiOptions&)>;
  // Makes a signer that issues another leaf under the shared root. The team is set before the
  // adjustment, so a row states only what differs. The options are captured by value, because they
  // are local to this call and the signer runs later, in the loop.
  auto leaf = [](const Adjust& adjust) {
    codesign::DevelopmentPkiOptions options;
    options.team = std::string(team);
    adjust(options);
    return [options](const codesign::DevelopmentPki& pki) {
      return codesign::issueLeaf(pki, options);
    };
  };
  // Makes a signer that ignores the shared PKI and creates a whole new one. This is needed to
  // change the intermediate, which issueLeaf is not used for here.
  auto pkiWith = [](const Adjust& adjust) {
    codesign::DevelopmentPkiOptions options;
    options.team = std::string(team);
    adjust(options);
    return [options](const codesign::DevelopmentPki&) {
      return codesign::makeDevelopmentPki(options);
    };
  };
  // Each row after the first departs from the publisher's case in one of four things: the signer,
  // the identifier, the anchor or the requirement. The reason can therefore be put down to that
  // one change.
  const IdentityCase cases[] = {
      {"the publisher", same, app, rootOf, requirement, "valid"},
      {"a leaf of another team under the same root",
       leaf([](auto& o) { o.leafOrganizationalUnit = "OTHERTEAM1"; }), app, rootOf, requirement,
       notSatisfied},
      {"a chain to another root", same, app,
       [](auto&) { return testing::makeTestPki(team).rootPem; }, requirement,
       "the signing certificate is not trusted"},
      {"an intermediate without its marker", pkiWith([](auto& o) { o.intermediateMarker = false; }),
       app, rootOf, requirement, notSatisfied},
      {"a leaf without its marker", leaf([](auto& o) { o.leafMarker = false; }), app, rootOf,
       requirement, notSatisfied},
      {"a leaf not for code signing", leaf([](auto& o) { o.leafCodeSigningUsage = false; }), app,
       rootOf, requirement, "not for code signing"},
      {"an expired leaf", leaf([](auto& o) {
         // The times are offsets from now: this leaf was valid from two days ago until one day
         // ago.
         o.leafValidFrom = -hours(48);
         o.leafValidUntil = -hours(24);
       }),
       app, rootOf, requirement, "certificate has expired"},
      {"a leaf not yet valid", leaf([](auto& o) {
         // The mirror image of the expired leaf: its validity starts a day from now.
         o.leafValidFrom = hours(24);
         o.leafValidUntil = hours(48);
       }),
       app, rootOf, requirement, "certificate is not yet valid"},
      {"another signing identifier", same, "app.corvane.other", rootOf, requirement, notSatisfied},
      {"an identifier differing in case", same, "app.corvane.Desktop", rootOf, requirement,
       notSatisfied},
      {"the intermediate given as the anchor", same, app,
       [](auto& pki) { return pki.intermediatePem; }, requirement,
       "the signing certificate is not trusted"},
      {"two certificates given as the anchor", same, app,
       [](auto& pki) { return pki.rootPem + pki.intermediatePem; }, requirement,
       "not exactly one PEM certificate"},
      {"no anchor", same, app, [](auto&) { return std::string(); }, requirement,
       "not exactly one PEM certificate"},
      {"a requirement naming another team", same, app, rootOf, appCodeRequirement("OTHERTEAM1"),
       notSatisfied},
      {"a requirement with a syntax error", same, app, rootOf, requirement + " and",
       "syntax error"},
  };
  const auto pki = testing::makeTestPki(team);
  for (const auto& test : cases) {
    TemporaryDirectory folder;
    const auto bundle = folder / "Corvane.app";
    makeApplication(bundle);
    const auto signing = test.signer(pki);
    testing::signBundle(bundle, signing, test.identifier);
    std::string reason;
    try {
      // The anchor is taken from the PKI that signed and not from the shared one. Otherwise every
      // row with a PKI of its own would be refused for its root before the change under test could
      // matter.
      verifyCodeSignature(bundle, test.anchor(signing), test.requirement);
      reason = "valid";
    } catch (const std::exception& error) {
      reason = error.what();
    }
    EXPECT_NE(reason.find(test.reason), std::string::npos)
        << test.name << ": expected \"" << test.reason << "\", got \"" << reason << "\"";
  }
}

// A copy signed while its leaf was valid stays recognisable once the leaf has expired, when the
// caller asks for that; nothing else about the chain is relaxed.
TEST(CodeSignature, AnExpiredLeafHoldsOnlyWhenAccepted) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const auto pki = testing::makeTestPki(team);
  // Same team, but a root of its own, for the row in which accepting an expired leaf must not make
  // up for an untrusted chain.
  const auto otherRoot = testing::makeTestPki(team);
  auto leaf = [&](std::chrono::seconds from, std::chrono::seconds until,
                  const codesign::DevelopmentPki& under) {
    codesign::DevelopmentPkiOptions options;
    options.team = std::string(team);
    options.leafValidFrom = from;
    options.leafValidUntil = until;
    return codesign::issueLeaf(under, options);
  };
  struct Case {
    const char* name;
    codesign::DevelopmentPki signer;
    std::string refused;   // the outcome at the current time
    std::string accepted;  // the outcome with an expired leaf accepted
  };
  // With CAs that began 60 minutes ago, a leaf valid from 50 to 10 minutes ago had 40 minutes in
  // which the whole chain was valid, so it can be accepted. A leaf that ended 24 hours ago ended
  // 23 hours before the CAs began. No such moment exists, and the complaint moves from the expired
  // leaf to a certificate that is not yet valid.
  const Case cases[] = {
      {"a valid leaf", pki, "valid", "valid"},
      // Its whole life within the CAs' (which began an hour ago): valid together once.
      {"an expired leaf", leaf(-minutes(50), -minutes(10), pki), "certificate has expired",
       "valid"},
      // Expired before the CAs began: never valid together with them.
      {"a leaf that expired before its CAs began", leaf(-hours(48), -hours(24), pki),
       "certificate has expired", "certificate is not yet valid"},
      {"a leaf not yet valid", leaf(hours(24), hours(48), pki), "certificate is not yet valid",
       "certificate is not yet valid"},
      {"an expired leaf of another root", leaf(-minutes(50), -minutes(10), otherRoot),
       "the signing certificate is not trusted", "the signing certificate is not trusted"},
  };
  for (const auto& test : cases) {
    TemporaryDirectory folder;
    const auto bundle = folder / "Corvane.app";
    makeApplication(bundle);  // with nested code, which is checked the same way
    testing::signBundle(bundle, test.signer);
    // Both settings are tried on the same signed bundle, so a different outcome can only come from
    // the expiry argument.
    for (const auto expiry : {LeafExpiry::refused, LeafExpiry::accepted}) {
      std::string reason;
      try {
        verifyCodeSignature(bundle, pki.rootPem, appCodeRequirement(team), expiry);
        reason = "valid";
      } catch (const std::exception& error) {
        reason = error.what();
      }
      const std::string& expected = expiry == LeafExpiry::refused ? test.refused : test.accepted;
      EXPECT_NE(reason.find(expected), std::string::npos)
          << test.name << (expiry == LeafExpiry::refused ? " (now)" : " (expiry accepted)")
          << ": expected \"" << expected << "\", got \"" << reason << "\"";
    }
  }
}

// Here the bundle is changed before it is signed, the reverse of the tampering test, and the
// refusal has to come from the signer.
TEST(CodeSignature, TheSignerRefusesWhatTheVerifierWouldRefuse) {
  const auto pki = testing::makeTestPki(team);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    const char* reason;
  };
  const Case cases[] = {
      {"a link leaving the bundle",
       [](auto& app) { fs::create_symlink("/etc/passwd", app / "Contents/Resources/passwd"); },
       "leads outside the bundle"},
      {"a FIFO", [](auto& app) { ::mkfifo((app / "Contents/fifo").c_str(), 0644); },
       "not a regular file, folder or link"},
      {"nested code without an identifier",
       [](auto& app) {
         // A nullopt identifier leaves the plug-in without a CFBundleIdentifier, which signing
         // nested code needs.
         testing::makeBundle(app / "Contents/PlugIns/X.plugin",
                             [](auto& bundle) { bundle.identifier = std::nullopt; });
       },
       "nested code has no CFBundleIdentifier"},
      {"not a bundle", [](auto& app) { fs::remove(app / "Contents/Info.plist"); }, "not a bundle"},
  };
  codesign::DevelopmentPkiOptions noTeam;
  noTeam.team = std::string(team);
  // The team option stays set and only the leaf's organisational unit is emptied. The signer takes
  // its team from that unit, so loading such an identity must throw before any bundle is involved.
  noTeam.leafOrganizationalUnit = "";
  const auto noTeamPki = codesign::makeDevelopmentPki(noTeam);
  EXPECT_THROW(codesign::SigningIdentity::fromPem(noTeamPki.leafKeyPem, noTeamPki.chainPem()),
               std::runtime_error);
  EXPECT_THROW(codesign::SigningIdentity::fromPem(pki.leafKeyPem, noTeamPki.chainPem()),
               std::runtime_error);
  for (const auto& test : cases) {
    TemporaryDirectory folder;
    testing::makeBundle(folder / "Corvane.app");
    test.prepare(folder / "Corvane.app");
    // Only signing runs inside reasonOf. The verifier is not called, so an expected reason cannot
    // come from it.
    const auto reason = reasonOf([&] { testing::signBundle(folder / "Corvane.app", pki); });
    EXPECT_NE(reason.find(test.reason), std::string::npos)
        << test.name << ": expected \"" << test.reason << "\", got \"" << reason << "\"";
  }
}

// Puts one bundle in each of five code folders and one under Resources, then checks which of them
// are treated as code of their own.
TEST(CodeSignature, NestedCodeIsFoundBelowEachCodeFolderOnly) {
  TemporaryDirectory folder;
  const auto pki = testing::makeTestPki(team);
  const auto app = folder / "Corvane.app";
  testing::makeBundle(app);
  for (const char* path : {"Contents/Frameworks/A.framework", "Contents/PlugIns/B.plugin",
                           "Contents/XPCServices/C.xpc", "Contents/Library/LoginItems/D.app",
                           "Contents/Helpers/E.app", "Contents/Resources/F.bundle"}) {
    testing::makeBundle(app / path, [path](auto& bundle) {
      // The stem drops folder and extension: Contents/Frameworks/A.framework becomes
      // app.corvane.nested.A. Each bundle thus gets a different identifier.
      bundle.identifier = std::string("app.corvane.nested.") + fs::path(path).stem().string();
    });
  }
  // Nested code inside nested code is signed and verified in its own turn.
  testing::makeBundle(app / "Contents/Helpers/E.app/Contents/Frameworks/G.framework",
                      [](auto& bundle) { bundle.identifier = "app.corvane.nested.G"; });
  testing::signBundle(app, pki);
  const auto summary = verifyCodeSignature(app, pki.rootPem, appCodeRequirement(team));
  // Lists, in path order, only the code directly inside the application. G.framework is missing
  // because it belongs to E.app, whose own check covers it.
  EXPECT_EQ(summary.nestedCode,
            (std::vector<std::string>{"Contents/Frameworks/A.framework", "Contents/Helpers/E.app",
                                      "Contents/Library/LoginItems/D.app",
                                      "Contents/PlugIns/B.plugin", "Contents/XPCServices/C.xpc"}));
  // Signing the application must have reached the second level too, although G.framework does not
  // appear in the summary.
  EXPECT_TRUE(fs::exists(app / "Contents/Helpers/E.app/Contents/Frameworks/G.framework/Contents/"
                               "_CodeSignature/CodeSignature"));
  // Under Resources a bundle is plain resources: its files are recorded one by one.
  EXPECT_FALSE(fs::exists(app / "Contents/Resources/F.bundle/Contents/_CodeSignature"));

  // Offset 60 lies inside the property list; flipByte fails the test if the file is not longer
  // than that.
  flipByte(app / "Contents/Helpers/E.app/Contents/Frameworks/G.framework/Contents/Info.plist", 60);
  const auto reason =
      reasonOf([&] { verifyCodeSignature(app, pki.rootPem, appCodeRequirement(team)); });
  // Each level puts its own path in front of the reason from the level below, so the message leads
  // from E.app to G.framework and then to the changed file.
  EXPECT_NE(reason.find("nested code Contents/Helpers/E.app: nested code "
                        "Contents/Frameworks/G.framework: Contents/Info.plist does not match"),
            std::string::npos)
      << reason;
}

}  // namespace
}  // namespace corvane::platform
