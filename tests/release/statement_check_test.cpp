// Whether a signed statement vouches for a manifest, checked on real CMS signatures made with
// the release tool's signer and leaves of a PKI made for the test.
#include "release/statement_check.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/failure.h"
#include "platform/codesign/code_signature.h"
#include "platform/codesign/openssl_handles.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tools/release/release_package.h"
#include "tools/release/statement_signing.h"

namespace corvane {
namespace {

namespace openssl = platform::openssl;
using namespace std::chrono_literals;

// Read once and cut to whole seconds, the precision of a statement's times. Issuing and checking
// use this same value, so cases a second apart, or exactly at the expiry, do not depend on how
// long the tests run.
const std::chrono::sys_seconds now =
    std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());

// CMS SignedData over `content` by any identity and with any flags: the shapes our signer never
// makes (a code-signing leaf, detached content).
std::string signAnyway(const std::string& content, const codesign::SigningIdentity& identity,
                       unsigned extraFlags = 0) {
  const auto data = openssl::memoryReader(content.data(), content.size());
  // CMS_BINARY keeps the content byte for byte, without the line-ending conversion for MIME text.
  // CMS_NOSMIMECAP leaves out the attribute that lists S/MIME capabilities.
  const unsigned flags = CMS_BINARY | CMS_NOSMIMECAP | extraFlags;
  STACK_OF(X509)* chain = sk_X509_new_null();
  // Starts past the leaf, which CMS_sign gets as its own argument and adds itself. Pushing takes
  // no reference: the certificates still belong to the identity.
  for (std::size_t index = 1; index < identity.chain().size(); ++index) {
    sk_X509_push(chain, identity.chain()[index].get());
  }
  const openssl::Cms cms(CMS_sign(identity.leaf(), identity.key(), chain, data.get(), flags));
  // Frees the stack alone, not the certificates in it. sk_X509_pop_free here would release
  // certificates that the identity still owns.
  sk_X509_free(chain);
  const openssl::Bio out(BIO_new(BIO_s_mem()));
  if (!cms || i2d_CMS_bio(out.get(), cms.get()) != 1) {
    throw std::runtime_error("cannot sign");
  }
  char* bytes = nullptr;
  // The pointer leads into the memory of the BIO, so the bytes are copied into the result before
  // the BIO goes. The length has to be passed on, as DER may hold zero bytes.
  const long length = BIO_get_mem_data(out.get(), &bytes);
  return std::string(bytes, static_cast<std::size_t>(length));
}

// Puts a statement's validity at a chosen place relative to now: the expiry is `issued` plus
// `validFor`.
release_tool::StatementTerms issuedAt(std::chrono::sys_seconds issued,
                                      std::chrono::days validFor = std::chrono::days(30)) {
  release_tool::StatementTerms terms;
  terms.issued = issued;
  terms.validFor = validFor;
  return terms;
}

// Sets up a PKI, a statement signer below its root, and the manifest answer that statements are
// checked against. GoogleTest builds a new fixture for each test, so changes to one do not reach
// the next. The members are public because the cases take a StatementCheck&, through which a
// test's derived class could not reach protected ones. `signer` is made from `pki`, so it has to
// be declared after it.
class StatementCheck : public ::testing::Test {
 public:
  const codesign::DevelopmentPki pki = testing::makeTestPki();
  const codesign::SigningIdentity signer = testing::statementSigner(pki);
  ManifestAnswer answer = manifestAnswer("2.0.0", "arm64");

  // Keeps the manifest both as a structure and as its JSON text, because a statement covers the
  // exact bytes of the text. Url::parse is dereferenced unchecked, so `version` and `family` have
  // to form a valid URL.
  static ManifestAnswer manifestAnswer(const std::string& version, const std::string& family) {
    const std::string storage = "https://storage.example.test";
    InstallerManifest manifest{2,
                               version,
                               "mac",
                               family,
                               *Url::parse(storage + "/desktop/releases/" + version + "/mac/" +
                                           family + "/Corvane-" + family + ".zip"),
                               1000,
                               std::string(64, 'c')};
    return ManifestAnswer{
        manifest, release_tool::manifestJson(manifest),
        *Url::parse("https://origin.example.test/api/desktop/install/v2/mac/" + family)};
  }

  // The body and the parsed manifest go in separately: the digest follows the body's bytes, so a
  // caller can change the body alone and get a statement over other bytes with the same fields.
  ReleaseStatement statementFor(const ManifestAnswer& over,
                                const release_tool::StatementTerms& terms = {}) const {
    return release_tool::statementFor(over.body, over.manifest, terms);
  }

  // The check's outcome: "ok" or the failure's reason.
  std::string check(const std::string& signedStatement,
                    MacArchitecture architecture = MacArchitecture::arm64) const {
    try {
      // Trusts only this fixture's root and takes the fixed `now`, not the clock. The manifest is
      // always the fixture's `answer`, whatever the statement was made over.
      checkReleaseStatement(signedStatement, pki.rootPem, answer, architecture,
                            "app.corvane.desktop", now);
      return "ok";
    } catch (const InstallerFailureError& error) {
      // Refusals share one failure kind, so the reason text is what tells them apart. Exceptions
      // of other types are not caught and fail the test.
      EXPECT_EQ(error.failure(), InstallerFailure::failed);
      return error.reason();
    }
  }
};

TEST_F(StatementCheck, EachRuleRefusesNamingItsCheck) {
  struct Case {
    const char* name;
    // Called in the loop and not while the table is built, so an error in signing is reported
    // under the case's name.
    std::function<std::string(StatementCheck&)> statement;
    const char* reason;  // "ok", or a part of the failure's reason
    // Most cases leave this out and get the family of the fixture's manifest.
    MacArchitecture machine = MacArchitecture::arm64;
  };
  // Goes through the release tool, as a real release does, and varies just the times.
  auto signedTerms = [](StatementCheck& t, release_tool::StatementTerms terms) {
    return release_tool::signReleaseStatement(t.statementFor(t.answer, terms), t.signer);
  };
  // Edits the statement before it is signed, so the signature holds and the refusal has to come
  // from comparing the edited field.
  auto signedContent = [](StatementCheck& t, const std::function<void(ReleaseStatement&)>& edit) {
    ReleaseStatement statement = t.statementFor(t.answer);
    edit(statement);
    return release_tool::signReleaseStatement(statement, t.signer);
  };
  // Every case but the accepted ones spoils one thing and keeps the others valid, so that the
  // refusal comes from the check under test. The pair at 23 and 25 hours brackets how far ahead of
  // this machine's clock a statement may be issued.
  const std::vector<Case> cases = {
      {"the release tool's statement", [&](auto& t) { return signedTerms(t, {}); }, "ok"},
      {"issued 23 hours ahead", [&](auto& t) { return signedTerms(t, issuedAt(now + 23h)); }, "ok"},
      {"issued 25 hours ahead", [&](auto& t) { return signedTerms(t, issuedAt(now + 25h)); },
       "was issued at"},
      {"expired a second ago",
       [&](auto& t) {
         // Issued a day and a second ago and valid for a day, so it expired at now - 1s.
         return signedTerms(t, issuedAt(now - std::chrono::days(1) - 1s, std::chrono::days(1)));
       },
       "expired at"},
      {"expiring now",
       [&](auto& t) {
         // The expiry equals `now` exactly. The instant of expiry already counts as expired.
         return signedTerms(t, issuedAt(now - std::chrono::days(1), std::chrono::days(1)));
       },
       "expired at"},
      {"over other bytes of the same manifest",
       [&](auto& t) {
         ManifestAnswer padded = t.answer;
         // A trailing space leaves the JSON's meaning alone but changes its digest, so the check
         // has to work on the received bytes and not on the parsed manifest.
         padded.body += " ";
         return release_tool::signReleaseStatement(t.statementFor(padded), t.signer);
       },
       "is over another manifest"},
      {"over the other family's manifest",
       [&](auto& t) {
         return release_tool::signReleaseStatement(t.statementFor(manifestAnswer("2.0.0", "x64")),
                                                   t.signer);
       },
       "is over another manifest"},
      {"naming another app",
       [&](auto& t) {
         return signedContent(t, [](auto& s) { s.bundleIdentifier = "app.corvane.other"; });
       },
       "names the app \"app.corvane.other\""},
      {"naming another version",
       [&](auto& t) { return signedContent(t, [](auto& s) { s.version = "1.0.0"; }); },
       "is for version \"1.0.0\""},
      {"naming another family",
       [&](auto& t) { return signedContent(t, [](auto& s) { s.architecture = "x64"; }); },
       "is for the processor family \"x64\""},
      {"checked on a machine of the other family", [&](auto& t) { return signedTerms(t, {}); },
       "this machine's \"x64\"", MacArchitecture::x64},
      {"signed by a code-signing leaf",
       [&](auto& t) {
         // Uses signAnyway because the release tool itself refuses a code-signing leaf.
         return signAnyway(t.statementFor(t.answer).encode(), testing::codeSigner(t.pki));
       },
       "signs code, not release statements"},
      {"a key named twice in the signed content",
       [&](auto& t) {
         std::string content = t.statementFor(t.answer).encode();
         const std::string last = "\"allowDowngrade\": false";
         const std::size_t at = content.rfind(last);
         // Writes the key a second time with the other value, then signs the result, so the
         // signature is valid and the decoder has to refuse. The text searched for depends on the
         // spacing of encode(): if that changed, rfind would find nothing and replace would throw
         // std::out_of_range.
         content.replace(at, last.size(), last + ",\n  \"allowDowngrade\": true");
         return signAnyway(content, t.signer);
       },
       "is malformed: the statement's content is not JSON: the key \"allowDowngrade\" appears "
       "twice"},
      {"signed by a statement leaf that also claims any usage",
       [&](auto& t) {
         codesign::DevelopmentPkiOptions options;
         options.team = "TESTTEAM01";
         options.role = codesign::LeafRole::releaseStatement;
         options.leafExtraUsage = "anyExtendedKeyUsage";
         // Issued under the fixture's own root, so the chain is trusted and the extra usage is the
         // one thing wrong.
         const auto issued = codesign::issueLeaf(t.pki, options);
         return signAnyway(
             t.statementFor(t.answer).encode(),
             codesign::SigningIdentity::fromPem(issued.leafKeyPem, issued.chainPem()));
       },
       "holds more than release statements: anyExtendedKeyUsage"},
      {"signed under another root",
       [&](auto& t) {
         // Each call of makeTestPki makes a root of its own, so this signer's chain does not lead
         // to the root that check() trusts.
         return release_tool::signReleaseStatement(
             t.statementFor(t.answer), testing::statementSigner(testing::makeTestPki()));
       },
       "is not trusted"},
      {"one byte changed",
       [&](auto& t) {
         std::string bytes = signedTerms(t, {});
         // The content lies unencrypted in the CMS bytes, so it can be found and changed in place.
         // Flipping the lowest bit turns the first 'a' (0x61) into '`' (0x60). The length stays
         // the same, so the structure still parses and the digest is what fails.
         bytes[bytes.find("app.corvane.desktop")] ^= 0x01;
         return bytes;
       },
       "does not match its content"},
      {"a byte after the signed data",
       [&](auto& t) { return signedTerms(t, {}) + std::string(1, '\0'); },
       "bytes after its signed data"},
      {"its content detached",
       [&](auto& t) {
         // The signature is sound but the statement is not inside, so there is nothing to read
         // from it.
         return signAnyway(t.statementFor(t.answer).encode(), t.signer, CMS_DETACHED);
       },
       "carries no content"},
      {"not CMS at all", [](auto&) { return std::string("{\"version\": \"2.0.0\"}"); },
       "is not CMS signed data"},
      {"signed JSON that is not a statement",
       [&](auto& t) { return signAnyway("{\"version\": \"2.0.0\"}", t.signer); },
       "is malformed: \"manifestSha256\" is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outcome = check(c.statement(*this), c.machine);
    // Acceptance is compared in full, since a search for "ok" could also match inside a failure's
    // text.
    if (std::string(c.reason) == "ok") {
      EXPECT_EQ(outcome, "ok");
    } else {
      EXPECT_NE(outcome.find(c.reason), std::string::npos) << outcome;
      // rfind with position 0 can match only at the start, so this tests for a prefix: each reason
      // has to read as a sentence about the release statement.
      EXPECT_EQ(outcome.rfind("the release statement ", 0), 0u) << outcome;
    }
  }
}

// The signing side of the rule that the check enforces on the reading side: the tool throws before
// a statement with the wrong kind of leaf can exist.
TEST_F(StatementCheck, TheReleaseToolSignsWithAStatementLeafOnly) {
  const ReleaseStatement statement = statementFor(answer);
  EXPECT_THROW(release_tool::signReleaseStatement(statement, testing::codeSigner(pki)),
               release_tool::ReleaseError);
}

TEST_F(StatementCheck, AStatementLeafCannotSignAnApp) {
  testing::TemporaryDirectory folder;
  codesign::DevelopmentPkiOptions options;
  options.team = "TESTTEAM01";
  options.role = codesign::LeafRole::releaseStatement;
  // The leaf comes from the same root that verifyCodeSignature is given below, so the refusal has
  // to be about the leaf's role and not about trust.
  const codesign::DevelopmentPki statementPki = codesign::issueLeaf(pki, options);
  testing::makeBundle(folder / "Corvane.app");
  testing::signBundle(folder / "Corvane.app", statementPki);
  try {
    platform::verifyCodeSignature(folder / "Corvane.app", pki.rootPem,
                                  "identifier \"app.corvane.desktop\" and anchor apple generic");
    ADD_FAILURE() << "an app signed by a statement leaf was accepted";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("signs release statements, not code"),
              std::string::npos)
        << error.what();
  }
  // The same app signed by the code-signing leaf holds, and names that leaf for revocation.
  testing::signBundle(folder / "Corvane.app", pki);
  const auto summary =
      platform::verifyCodeSignature(folder / "Corvane.app", pki.rootPem,
                                    "identifier \"app.corvane.desktop\" and anchor apple generic");
  // Both sides have to give the digest in the same form, or a signer listed as revoked would not
  // be recognised in an app's signature.
  EXPECT_EQ(summary.signerSha256, release_tool::revokedSignerOf(pki.leafPem));
}

TEST_F(StatementCheck, WarnsTheWeekBeforeItsExpiry) {
  struct Case {
    std::chrono::sys_seconds issued;
    std::optional<std::string> warning;  // a part of it
  };
  // Statements are valid for 30 days here, so the time left is 30 days less the age: 22 days old
  // leaves 8 and no warning, 24 leaves 6 and a warning. Below a day the text counts hours, and
  // with 10 minutes left it says "within the hour".
  const std::vector<Case> cases = {
      {now, std::nullopt},                                 // expires in 30 days
      {now - std::chrono::days(22), std::nullopt},         // in 8 days
      {now - std::chrono::days(24), "in 6 days"},          //
      {now - std::chrono::days(29) - 12h, "in 12 hours"},  //
      {now - std::chrono::days(30) + 10min, "within the hour"},
  };
  for (const Case& c : cases) {
    const auto warning = statementExpiryWarning(statementFor(answer, issuedAt(c.issued)), now);
    // Has to be an ASSERT: it ends the test on a mismatch, so that c.warning is known to hold a
    // value where it is dereferenced below.
    ASSERT_EQ(warning.has_value(), c.warning.has_value()) << warning.value_or("none");
    if (warning) {
      EXPECT_NE(warning->find(*c.warning), std::string::npos) << *warning;
      // The warning also has to say what to do about it, whatever the time left.
      EXPECT_NE(warning->find("restate"), std::string::npos) << *warning;
    }
  }
}

}  // namespace
}  // namespace corvane
