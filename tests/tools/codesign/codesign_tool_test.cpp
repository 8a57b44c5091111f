/*
 * Runs the built code-signing tool as a separate process and judges it by exit status, output and
 * the files it leaves. Most tests make a PKI in a temporary folder, sign a fixture bundle with its
 * leaf, and then verify or show the result. The statuses form a contract checked throughout: 0 for
 * success, 1 for a refusal or failure, 2 for wrong usage. Steps that later ones build on use
 * ASSERT, so a failed setup ends the test instead of causing misleading failures further down.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/verification/code_requirement.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tools/run_program.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// The arguments reach the tool without a shell, so paths and requirement texts with spaces or
// quotes stay single arguments. The path of the tool is a macro that the build has to define.
testing::ProgramRun tool(const std::vector<std::string>& arguments) {
  return testing::runProgram(CORVANE_CODESIGN_TOOL, arguments);
}

// Counts line feeds, so text without a final one is a line short and empty text gives 0. An
// expected count of 1 therefore also means that the message ends its line.
std::size_t lines(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// The publisher's whole path, as the tool's help describes it.
TEST(CodesignTool, MakesAPkiSignsVerifiesAndShows) {
  TemporaryDirectory folder;
  const auto pki = folder / "pki";
  const auto made = tool({"pki", "--out", pki.string(), "--team", "TOOLTEAM01"});
  // Everything below reads these files, so the test cannot go on without them.
  ASSERT_EQ(made.status, 0) << made.error;
  for (const char* name : {"root.pem", "intermediate.pem", "leaf.pem", "chain.pem"}) {
    EXPECT_TRUE(fs::is_regular_file(pki / name)) << name;
  }
  // The exact mode 0600 is compared, so an extra bit for group or others fails the test as much as
  // a missing one; the folder must be 0700 likewise.
  for (const char* name : {"leaf.key", "intermediate.key", "root.key"}) {
    EXPECT_EQ(fs::status(pki / name).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  EXPECT_EQ(fs::status(pki).permissions(), fs::perms::owner_all);
  // What it made, for how long, and where the issuing keys belong.
  EXPECT_NE(made.output.find("code-signing PKI of \"Corvane\" for team TOOLTEAM01"),
            std::string::npos)
      << made.output;
  // The first letter is left out so that both "Development" and "development" are caught.
  EXPECT_EQ(made.output.find("evelopment"), std::string::npos) << made.output;
  // Three lifetimes are expected in the report, one each for the root, the intermediate and the
  // leaf.
  for (const char* years : {"(20 years)", "(10 years)", "(3 years)"}) {
    EXPECT_NE(made.output.find(years), std::string::npos) << years << "\n" << made.output;
  }
  EXPECT_NE(made.output.find("Move root.key and intermediate.key offline"), std::string::npos);
  // The chain is the leaf followed by the intermediate, byte for byte. The root is left out,
  // because a verifier brings it as the anchor.
  EXPECT_EQ(testing::readFile(pki / "chain.pem"),
            testing::readFile(pki / "leaf.pem") + testing::readFile(pki / "intermediate.pem"));

  const auto app = folder / "Corvane.app";
  testing::makeBundle(app);
  // The helper is put inside the app before signing, so a single sign command has to deal with the
  // nested bundle as well.
  testing::makeBundle(app / "Contents/Helpers/Helper.app",
                      [](auto& bundle) { bundle.identifier = "app.corvane.helper"; });
  const auto signedRun =
      tool({"sign", "--key", (pki / "leaf.key").string(), "--chain", (pki / "chain.pem").string(),
            "--identifier", "app.corvane.desktop", app.string()});
  ASSERT_EQ(signedRun.status, 0) << signedRun.error;

  // The team form and the full requirement text must both accept the same bundle; the text comes
  // from the engine's own appCodeRequirement, which ties the tool to what the installer checks.
  const auto byTeam = tool(
      {"verify", "--anchor", (pki / "root.pem").string(), "--team", "TOOLTEAM01", app.string()});
  EXPECT_EQ(byTeam.status, 0) << byTeam.error;
  EXPECT_EQ(byTeam.error, "");
  const auto byText = tool({"verify", "--anchor", (pki / "root.pem").string(), "--requirement",
                            appCodeRequirement("TOOLTEAM01"), app.string()});
  EXPECT_EQ(byText.status, 0) << byText.error;
  // The bundle and the anchor are unchanged, so the team is the one thing that can fail here, and
  // the message must name the requirement and not the signature.
  const auto otherTeam = tool(
      {"verify", "--anchor", (pki / "root.pem").string(), "--team", "OTHERTEAM1", app.string()});
  EXPECT_EQ(otherTeam.status, 1);
  EXPECT_EQ(lines(otherTeam.error), 1u) << otherTeam.error;
  EXPECT_NE(otherTeam.error.find("does not satisfy the code requirement"), std::string::npos);

  // show takes no anchor and reports what the signature says. Certificates are numbered from the
  // leaf at 0 towards the root.
  const auto shown = tool({"show", app.string()});
  EXPECT_EQ(shown.status, 0) << shown.error;
  EXPECT_NE(shown.output.find("identifier: app.corvane.desktop\n"), std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("team: TOOLTEAM01\n"), std::string::npos);
  EXPECT_NE(
      shown.output.find("certificate 0: CN=Corvane Signing: TOOLTEAM01,OU=TOOLTEAM01,O=Corvane\n"),
      std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("certificate 1: CN=Corvane Code Signing CA,O=Corvane\n"),
            std::string::npos);
  EXPECT_NE(shown.output.find("nested: Contents/Helpers/Helper.app\n"), std::string::npos);

  // A file added after signing is not covered by the signature. The line feed in its name must
  // come out as %0A; printed raw, it would make the message two lines.
  testing::writeFile(app / "Contents/Resources/line\nbreak", "x");
  const auto tampered = tool(
      {"verify", "--anchor", (pki / "root.pem").string(), "--team", "TOOLTEAM01", app.string()});
  EXPECT_EQ(tampered.status, 1);
  // One line even for a name with a line feed in it.
  EXPECT_EQ(lines(tampered.error), 1u) << tampered.error;
  EXPECT_NE(tampered.error.find("Contents/Resources/line%0Abreak: file is not in the signature"),
            std::string::npos)
      << tampered.error;
}

// The names say whose PKI it is, and "Development" only when asked for.
TEST(CodesignTool, NamesThePkiAfterThePublisher) {
  // Flags added to the pki command, with the subjects expected of the leaf and the intermediate.
  struct Case {
    std::vector<std::string> flags;
    std::string leaf;
    std::string intermediate;
  };
  // The publisher's name appears in both the common name and the organisation of each certificate,
  // while the leaf's OU stays the team whatever the name. --development adds its word to the
  // default name.
  const Case cases[] = {
      {{},
       "CN=Corvane Signing: TOOLTEAM01,OU=TOOLTEAM01,O=Corvane",
       "CN=Corvane Code Signing CA,O=Corvane"},
      {{"--name", "Example Software Ltd"},
       "CN=Example Software Ltd Signing: TOOLTEAM01,OU=TOOLTEAM01,O=Example Software Ltd",
       "CN=Example Software Ltd Code Signing CA,O=Example Software Ltd"},
      {{"--development"},
       "CN=Corvane Development Signing: TOOLTEAM01,OU=TOOLTEAM01,O=Corvane Development",
       "CN=Corvane Development Code Signing CA,O=Corvane Development"},
  };
  for (const auto& testCase : cases) {
    // Each case needs a folder of its own, since the tool refuses to make a PKI where one already
    // is.
    TemporaryDirectory folder;
    std::vector<std::string> arguments = {"pki", "--out", (folder / "pki").string(), "--team",
                                          "TOOLTEAM01"};
    arguments.insert(arguments.end(), testCase.flags.begin(), testCase.flags.end());
    const auto made = tool(arguments);
    ASSERT_EQ(made.status, 0) << made.error;
    // Compares two truths: the output starts with "development PKI" in the case with that flag,
    // and must not in the other two.
    EXPECT_EQ(made.output.starts_with("development PKI"),
              testCase.flags == std::vector<std::string>{"--development"})
        << made.output;
    const auto app = folder / "Corvane.app";
    testing::makeBundle(app);
    ASSERT_EQ(tool({"sign", "--key", (folder / "pki/leaf.key").string(), "--chain",
                    (folder / "pki/chain.pem").string(), "--identifier", "app.corvane.desktop",
                    app.string()})
                  .status,
              0);
    const auto shown = tool({"show", app.string()});
    // The line feed at the end of the searched text pins the end of the subject, so a name with
    // something more after it would not match.
    EXPECT_NE(shown.output.find("certificate 0: " + testCase.leaf + "\n"), std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("certificate 1: " + testCase.intermediate + "\n"),
              std::string::npos)
        << shown.output;
  }
}

// A PKI is made once: a second run into the same folder, or a re-issued leaf written over an
// existing one, leaves every file as it was.
TEST(CodesignTool, NeverOverwritesKeys) {
  TemporaryDirectory folder;
  const auto pki = folder / "pki";
  ASSERT_EQ(tool({"pki", "--out", pki.string(), "--team", "TOOLTEAM01"}).status, 0);
  // File names with their full contents, compared as a whole at the end: a changed, added or
  // removed file makes the maps differ.
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::directory_iterator(pki)) {
    before[entry.path().filename()] = testing::readFile(entry.path());
  }
  // Three keys, their three certificates and chain.pem.
  EXPECT_EQ(before.size(), 7u);

  const auto again = tool({"pki", "--out", pki.string(), "--team", "TOOLTEAM01"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.error.find("already holds"), std::string::npos) << again.error;
  // The output folder is the issuing folder itself, where the first leaf's key already lies; the
  // refusal must name that file.
  const auto leafOver =
      tool({"issue-leaf", "--ca", pki.string(), "--team", "TOOLTEAM01", "--out", pki.string()});
  EXPECT_EQ(leafOver.status, 1);
  EXPECT_NE(leafOver.error.find("already holds leaf.key"), std::string::npos) << leafOver.error;

  // A folder holding only one key of a PKI is refused too.
  const auto partial = folder / "partial";
  fs::create_directory(partial);
  // The content is no real key, so the refusal has to rest on the file being there. The missing
  // leaf.key afterwards shows that the tool stopped before writing its own keys.
  testing::writeFile(partial / "root.key", "kept");
  EXPECT_EQ(tool({"pki", "--out", partial.string(), "--team", "TOOLTEAM01"}).status, 1);
  EXPECT_EQ(testing::readFile(partial / "root.key"), "kept");
  EXPECT_FALSE(fs::exists(partial / "leaf.key"));

  // Read only after both refused commands, so one comparison covers the two of them.
  std::map<std::string, std::string> after;
  for (const auto& entry : fs::directory_iterator(pki)) {
    after[entry.path().filename()] = testing::readFile(entry.path());
  }
  EXPECT_EQ(after, before);
}

// A new leaf under the kept intermediate is trusted by the same root; one from another root is
// not; an issuing folder whose parts do not belong together is refused.
TEST(CodesignTool, IssuesNewLeavesUnderTheKeptRoot) {
  TemporaryDirectory folder;
  const auto pki = folder / "pki";
  // The name "Example" is given here and not to issue-leaf below, which lets the test see whether
  // a new leaf takes it over from the kept PKI.
  ASSERT_EQ(
      tool({"pki", "--out", pki.string(), "--team", "TOOLTEAM01", "--name", "Example"}).status, 0);
  const auto leaf = folder / "leaf-2";
  const auto issued =
      tool({"issue-leaf", "--ca", pki.string(), "--team", "TOOLTEAM01", "--out", leaf.string()});
  ASSERT_EQ(issued.status, 0) << issued.error;
  EXPECT_NE(issued.output.find("(3 years, never past the intermediate)"), std::string::npos)
      << issued.output;
  // The whole set is compared, so an issuing key copied into the new folder would fail the test;
  // the intermediate certificate travels inside chain.pem.
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(leaf)) {
    written.insert(entry.path().filename());
  }
  EXPECT_EQ(written, (std::set<std::string>{"chain.pem", "leaf.key", "leaf.pem", "root.pem"}));
  EXPECT_EQ(fs::status(leaf / "leaf.key").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // The same root keeps earlier anchors valid, while the differing leaf shows that a new
  // certificate was issued and not the old one copied.
  EXPECT_EQ(testing::readFile(leaf / "root.pem"), testing::readFile(pki / "root.pem"));
  EXPECT_NE(testing::readFile(leaf / "leaf.pem"), testing::readFile(pki / "leaf.pem"));

  // The second PKI names the same team, so a refusal of its signature has to come from the root
  // and not from the team.
  ASSERT_EQ(tool({"pki", "--out", (folder / "other").string(), "--team", "TOOLTEAM01"}).status, 0);
  struct Case {
    fs::path signer;
    int status;
  };
  // Both signers are checked against the first PKI's root: the re-issued leaf must pass and the
  // other PKI's leaf must fail with status 1.
  for (const auto& [signer, status] : {Case{leaf, 0}, Case{folder / "other", 1}}) {
    // The signer's folder name goes into the bundle's name, giving Corvane-leaf-2.app and
    // Corvane-other.app, so that neither run meets the other's bundle.
    const auto app = folder / ("Corvane-" + signer.filename().string() + ".app");
    testing::makeBundle(app);
    ASSERT_EQ(
        tool({"sign", "--key", (signer / "leaf.key").string(), "--chain",
              (signer / "chain.pem").string(), "--identifier", "app.corvane.desktop", app.string()})
            .status,
        0);
    const auto checked = tool(
        {"verify", "--anchor", (pki / "root.pem").string(), "--team", "TOOLTEAM01", app.string()});
    EXPECT_EQ(checked.status, status) << signer << checked.error;
    if (status != 0) {
      EXPECT_NE(checked.error.find("not trusted"), std::string::npos) << checked.error;
      // The message must repeat the anchor and team that were used, so that a publisher who
      // checked against the wrong root can tell.
      EXPECT_NE(checked.error.find("checked against the anchor " + (pki / "root.pem").string() +
                                   " and team TOOLTEAM01; use --anchor and --team for another "
                                   "publisher's root"),
                std::string::npos)
          << checked.error;
    }
    const auto shown = tool({"show", app.string()});
    // Only the leaf issued under the first PKI carries "Example"; the other PKI has the default
    // name. show prints the certificates even when verify has refused them.
    EXPECT_EQ(
        shown.output.find("certificate 0: CN=Example Signing: TOOLTEAM01") != std::string::npos,
        status == 0)
        << shown.output;
  }

  // Another root's intermediate with this key, or a missing key, cannot issue.
  const auto mixed = folder / "mixed";
  fs::create_directory(mixed);
  fs::copy_file(pki / "root.pem", mixed / "root.pem");
  // The intermediate and its key fit each other here, so the mismatch with root.pem is the one
  // fault the tool can report.
  fs::copy_file(folder / "other/intermediate.pem", mixed / "intermediate.pem");
  fs::copy_file(folder / "other/intermediate.key", mixed / "intermediate.key");
  const auto wrongRoot = tool({"issue-leaf", "--ca", mixed.string(), "--team", "TOOLTEAM01",
                               "--out", (folder / "wrong").string()});
  EXPECT_EQ(wrongRoot.status, 1);
  EXPECT_NE(wrongRoot.error.find("was not issued by root.pem"), std::string::npos)
      << wrongRoot.error;
  // Now the intermediate fits the root, but the key is still the other PKI's. overwrite_existing
  // is needed, as copy_file fails on an existing target by default.
  fs::copy_file(pki / "intermediate.pem", mixed / "intermediate.pem",
                fs::copy_options::overwrite_existing);
  const auto wrongKey = tool({"issue-leaf", "--ca", mixed.string(), "--team", "TOOLTEAM01", "--out",
                              (folder / "wrong").string()});
  EXPECT_EQ(wrongKey.status, 1);
  EXPECT_NE(wrongKey.error.find("is not the key of intermediate.pem"), std::string::npos)
      << wrongKey.error;
  // With the key gone, certificates that do belong together are still not enough, and the message
  // must name the missing file.
  fs::remove(mixed / "intermediate.key");
  const auto noKey = tool({"issue-leaf", "--ca", mixed.string(), "--team", "TOOLTEAM01", "--out",
                           (folder / "wrong").string()});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_NE(noKey.error.find("intermediate.key"), std::string::npos) << noKey.error;
  // All three refused commands had this output folder, so its absence shows that none of them left
  // anything behind.
  EXPECT_FALSE(fs::exists(folder / "wrong"));
}

// The flags leave out both markers and put another team into the leaf's OU. Making the PKI and
// signing with it must still succeed, because such bundles are what tests of a refusing verifier
// need.
TEST(CodesignTool, MakesDeliberatelyWrongPkisForTests) {
  TemporaryDirectory folder;
  ASSERT_EQ(tool({"pki", "--out", (folder / "pki").string(), "--team", "TOOLTEAM01", "--leaf-ou",
                  "OTHERTEAM1", "--no-intermediate-marker", "--no-leaf-marker"})
                .status,
            0);
  const auto app = folder / "Corvane.app";
  testing::makeBundle(app);
  ASSERT_EQ(tool({"sign", "--key", (folder / "pki/leaf.key").string(), "--chain",
                  (folder / "pki/chain.pem").string(), "--identifier", "app.corvane.desktop",
                  app.string()})
                .status,
            0);
  // The PKI's own root is the anchor, so trust is given and the outcome hangs on the requirement
  // text alone.
  const auto root = (folder / "pki/root.pem").string();
  // Each wrong part alone is enough to fail the installer's requirement.
  for (const char* requirement : {"certificate 1[field.1.2.840.113635.100.6.2.6] exists",
                                  "certificate leaf[field.1.2.840.113635.100.6.1.13] exists",
                                  "certificate leaf[subject.OU] = \"TOOLTEAM01\""}) {
    EXPECT_EQ(tool({"verify", "--anchor", root, "--requirement", requirement, app.string()}).status,
              1)
        << requirement;
  }
  // The counterpart to the refusals above: the same bundle passes when asked for the OU its leaf
  // really names, so those failures did not come from a broken signature or chain.
  EXPECT_EQ(tool({"verify", "--anchor", root, "--requirement",
                  "certificate leaf[subject.OU] = \"OTHERTEAM1\"", app.string()})
                .status,
            0);
}

TEST(CodesignTool, ExplainsItselfAndRefusesWrongUsage) {
  const auto help = tool({"--help"});
  EXPECT_EQ(help.status, 0);
  // The usage lines are matched literally, so a renamed option or placeholder in the help has to
  // be changed here as well.
  for (const char* part :
       {"pki --out DIR --team TEAMID", "issue-leaf --ca DIR --team TEAMID --out DIR2",
        "sign --key KEY --chain CHAIN --identifier ID BUNDLE",
        "verify --anchor ROOT (--requirement TEXT | --team TEAMID) BUNDLE", "show BUNDLE"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
  // Every command takes --help.
  for (const char* command : {"pki", "issue-leaf", "sign", "verify", "show"}) {
    // Each command is expected to print the full general help, not a text of its own.
    const auto asked = tool({command, "--help"});
    EXPECT_EQ(asked.status, 0) << command;
    EXPECT_EQ(asked.output, help.output) << command;
  }
  // Covers no command at all, an unknown one, missing options, an empty or unknown value, an
  // option without its value, and none or two bundles. For verify, --team and --requirement
  // exclude each other, but one of them is required. Nothing here makes the named files exist, so
  // the arguments have to be judged before files are opened.
  const std::vector<std::string> wrong[] = {
      {},
      {"frobnicate"},
      {"pki", "--team", "X"},
      {"pki", "--out", "/nonexistent/x"},
      {"pki", "--out", "x", "--team", "T", "--name", ""},
      {"issue-leaf", "--ca", "x", "--out", "y"},
      {"issue-leaf", "--ca", "x", "--team", "T"},
      {"issue-leaf", "--ca", "x", "--team", "T", "--out", "y", "--role", "nonsense"},
      {"sign", "--key", "k", "--chain", "c", "Corvane.app"},
      {"verify", "--anchor", "a", "Corvane.app"},
      {"verify", "--anchor", "a", "--team", "T", "--requirement", "r", "Corvane.app"},
      {"verify", "--anchor", "a", "--team", "T"},
      {"verify", "--anchor", "a", "--team", "T", "A.app", "B.app"},
      {"verify", "--anchor"},
      {"show", "--unknown", "Corvane.app"},
  };
  for (const auto& arguments : wrong) {
    // The leading colons reach GoogleTest's namespace; inside corvane, plain testing means
    // corvane::testing.
    EXPECT_EQ(tool(arguments).status, 2) << ::testing::PrintToString(arguments);
  }
  TemporaryDirectory folder;
  // A missing anchor file or bundle is a failure, not a usage error.
  EXPECT_EQ(tool({"verify", "--anchor", (folder / "none.pem").string(), "--team", "T",
                  (folder / "None.app").string()})
                .status,
            1);
  // show has the same rule as verify: the arguments are well formed, so a bundle that is not there
  // gives 1 and not 2.
  EXPECT_EQ(tool({"show", (folder / "None.app").string()}).status, 1);
}

}  // namespace
}  // namespace corvane
