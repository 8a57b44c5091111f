#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "engine/verification/code_requirement.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tools/run_program.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

testing::ProgramRun tool(const std::vector<std::string>& arguments) {
  return testing::runProgram(CORVANE_CODESIGN_TOOL, arguments);
}

std::size_t lines(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// The publisher's whole path, as the tool's help describes it.
TEST(CodesignTool, MakesAPkiSignsVerifiesAndShows) {
  TemporaryDirectory folder;
  const auto pki = folder / "pki";
  const auto made = tool({"pki", "--out", pki.string(), "--team", "TOOLTEAM01"});
  ASSERT_EQ(made.status, 0) << made.error;
  for (const char* name : {"root.pem", "intermediate.pem", "leaf.pem", "chain.pem", "leaf.key"}) {
    EXPECT_TRUE(fs::is_regular_file(pki / name)) << name;
  }
  EXPECT_EQ(fs::status(pki / "leaf.key").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(testing::readFile(pki / "chain.pem"),
            testing::readFile(pki / "leaf.pem") + testing::readFile(pki / "intermediate.pem"));

  const auto app = folder / "Corvane.app";
  testing::makeBundle(app);
  testing::makeBundle(app / "Contents/Helpers/Helper.app",
                      [](auto& bundle) { bundle.identifier = "app.corvane.helper"; });
  const auto signedRun =
      tool({"sign", "--key", (pki / "leaf.key").string(), "--chain", (pki / "chain.pem").string(),
            "--identifier", "app.corvane.desktop", app.string()});
  ASSERT_EQ(signedRun.status, 0) << signedRun.error;

  const auto byTeam = tool(
      {"verify", "--anchor", (pki / "root.pem").string(), "--team", "TOOLTEAM01", app.string()});
  EXPECT_EQ(byTeam.status, 0) << byTeam.error;
  EXPECT_EQ(byTeam.error, "");
  const auto byText = tool({"verify", "--anchor", (pki / "root.pem").string(), "--requirement",
                            appCodeRequirement("TOOLTEAM01"), app.string()});
  EXPECT_EQ(byText.status, 0) << byText.error;
  const auto otherTeam = tool(
      {"verify", "--anchor", (pki / "root.pem").string(), "--team", "OTHERTEAM1", app.string()});
  EXPECT_EQ(otherTeam.status, 1);
  EXPECT_EQ(lines(otherTeam.error), 1u) << otherTeam.error;
  EXPECT_NE(otherTeam.error.find("does not satisfy the code requirement"), std::string::npos);

  const auto shown = tool({"show", app.string()});
  EXPECT_EQ(shown.status, 0) << shown.error;
  EXPECT_NE(shown.output.find("identifier: app.corvane.desktop\n"), std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("team: TOOLTEAM01\n"), std::string::npos);
  EXPECT_NE(
      shown.output.find("certificate 0: CN=Corvane Development Signing: TOOLTEAM01,OU=TOOLTEAM01"),
      std::string::npos);
  EXPECT_NE(shown.output.find("certificate 1: CN=Corvane Development Code Signing CA"),
            std::string::npos);
  EXPECT_NE(shown.output.find("nested: Contents/Helpers/Helper.app\n"), std::string::npos);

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
  const auto root = (folder / "pki/root.pem").string();
  // Each wrong part alone is enough to fail the installer's requirement.
  for (const char* requirement : {"certificate 1[field.1.2.840.113635.100.6.2.6] exists",
                                  "certificate leaf[field.1.2.840.113635.100.6.1.13] exists",
                                  "certificate leaf[subject.OU] = \"TOOLTEAM01\""}) {
    EXPECT_EQ(tool({"verify", "--anchor", root, "--requirement", requirement, app.string()}).status,
              1)
        << requirement;
  }
  EXPECT_EQ(tool({"verify", "--anchor", root, "--requirement",
                  "certificate leaf[subject.OU] = \"OTHERTEAM1\"", app.string()})
                .status,
            0);
}

TEST(CodesignTool, ExplainsItselfAndRefusesWrongUsage) {
  const auto help = tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* part :
       {"pki --out DIR --team TEAMID", "sign --key KEY --chain CHAIN --identifier ID BUNDLE",
        "verify --anchor ROOT (--requirement TEXT | --team TEAMID) BUNDLE", "show BUNDLE"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
  const std::vector<std::string> wrong[] = {
      {},
      {"frobnicate"},
      {"pki", "--team", "X"},
      {"pki", "--out", "/nonexistent/x"},
      {"sign", "--key", "k", "--chain", "c", "Corvane.app"},
      {"verify", "--anchor", "a", "Corvane.app"},
      {"verify", "--anchor", "a", "--team", "T", "--requirement", "r", "Corvane.app"},
      {"verify", "--anchor", "a", "--team", "T"},
      {"verify", "--anchor", "a", "--team", "T", "A.app", "B.app"},
      {"verify", "--anchor"},
      {"show", "--unknown", "Corvane.app"},
  };
  for (const auto& arguments : wrong) {
    EXPECT_EQ(tool(arguments).status, 2) << ::testing::PrintToString(arguments);
  }
  TemporaryDirectory folder;
  // A missing anchor file or bundle is a failure, not a usage error.
  EXPECT_EQ(tool({"verify", "--anchor", (folder / "none.pem").string(), "--team", "T",
                  (folder / "None.app").string()})
                .status,
            1);
  EXPECT_EQ(tool({"show", (folder / "None.app").string()}).status, 1);
}

}  // namespace
}  // namespace corvane
