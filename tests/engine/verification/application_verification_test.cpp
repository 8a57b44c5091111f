/*
 * Checks verifyApplication() and verifyCodeIdentity() on bundles that are built and signed for
 * each test. The policy tool is replaced by a shell script that logs its arguments and exits with
 * a chosen status, so a test can see both the verdict and whether the tool was asked at all. A
 * typical test calls signedApp(), perhaps damages the result, verifies it with the settings of a
 * fresh installer, and compares the text from outcomeOf() with the expected one. One test runs the
 * real checker instead of the script.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <sstream>

#include "engine/installer.h"
#include "engine/verification/application_verification.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "platform/executable/executable_header.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/signing/executables.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

constexpr MacArchitecture arm64 = MacArchitecture::arm64;
constexpr MacArchitecture x64 = MacArchitecture::x64;

#if defined(__aarch64__)
// Tests that keep the default executable ask for the architecture they were built for. Anything
// other than AArch64 counts as x64.
constexpr MacArchitecture native = MacArchitecture::arm64;
#else
constexpr MacArchitecture native = MacArchitecture::x64;
#endif

using testing::outcomeOf;

class ApplicationVerification : public ::testing::Test {
 protected:
  // The script is written in the body, when root_, tool_ and calls_ exist, and reports success
  // until a test writes another one.
  ApplicationVerification() : pki_(testing::makeTestPki(testing::testTeamIdentifier)) {
    writeRecordingTool(0);
  }

  // The policy tool stand-in: records each call's arguments as a line, then exits with `status`.
  void writeRecordingTool(int status) {
    // "$*" joins the arguments with blanks, so a call with two arguments becomes one line such as
    // "distribution /tmp/x/Corvane.app". The script appends, so calls add up until the log is
    // deleted.
    testing::writeFile(tool_, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls_.string() +
                                  "'\nexit " + std::to_string(status) + "\n");
    ::chmod(tool_.c_str(), 0755);
  }
  // The script creates the log on its first call. A missing log therefore means no calls and gives
  // an empty list.
  std::vector<std::string> toolCalls() const {
    std::vector<std::string> lines;
    std::istringstream in(fs::exists(calls_) ? testing::readFile(calls_) : "");
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // Takes the checker's path as a parameter so that a test can choose the script, the real checker
  // or a path where nothing exists.
  std::unique_ptr<MacInstaller> installer(const fs::path& policyChecker) {
    InstallerEnvironment environment = testing::makeTestEnvironment(root_, mainLoop_);
    environment.settings.codeSigningAnchorPem = pki_.rootPem;
    environment.settings.policyCheckerPath = policyChecker;
    return std::make_unique<MacInstaller>(testing::productionOrigin(environment), environment);
  }

  // A signed "Corvane.app" in the staging folder, changed by `adjust` before signing.
  fs::path signedApp(const std::function<void(testing::BundleContents&)>& adjust = {}) {
    // The counter gives each bundle its own parent folder, staging1, staging2 and so on, so one
    // test can hold several bundles that all keep the name "Corvane.app".
    const fs::path app = root_ / ("staging" + std::to_string(++count_)) / "Corvane.app";
    testing::makeBundle(app, [&](auto& bundle) {
      bundle.version = "2.5.1";
      bundle.shortVersion = "2.5.1";
      // Calling an empty std::function throws, so the default argument needs this test. The
      // versions are set first so that `adjust` can override them.
      if (adjust) {
        adjust(bundle);
      }
    });
    // Signing comes last, so the signature covers the adjusted contents and a refusal is due to
    // the adjustment, not to a broken seal.
    testing::signBundle(app, pki_);
    return app;
  }

  TemporaryDirectory root_;
  PlainMainLoop mainLoop_;
  codesign::DevelopmentPki pki_;
  fs::path tool_ = root_ / "policy-tool";
  fs::path calls_ = root_ / "policy-calls";
  int count_ = 0;
};

TEST_F(ApplicationVerification, AcceptsTheRightApplicationAndThenAsksThePolicyTool) {
  const auto app = signedApp();
  EXPECT_EQ(outcomeOf([&] {
              // The temporary installer lives until the end of the full expression, so the
              // reference to its settings stays valid throughout the call.
              verifyApplication(app, "2.5.1", native, installer(tool_)->environment().settings);
            }),
            "ok");
  // Comparing the whole list checks the number of calls as well as the arguments: one call, with
  // the word "distribution" before the bundle's path.
  EXPECT_EQ(toolCalls(), std::vector<std::string>{"distribution " + app.string()});
}

// `adjust` shapes what the bundle contains; `version` and `architecture` are what the caller asks
// for. An empty `adjust` leaves the bundle as signedApp() makes it.
struct ApplicationCase {
  const char* name;
  std::function<void(testing::BundleContents&)> adjust;
  std::string version;
  MacArchitecture architecture;
  std::string outcome;
};

TEST_F(ApplicationVerification, EachCheckRefusesBeforeThePolicyToolRuns) {
  using platform::cpuTypeArm64;
  using platform::cpuTypeX86_64;
  // The inner function captures the bytes by value because it is called long after the parameter
  // is gone.
  auto executable = [](std::string bytes) {
    return [bytes](testing::BundleContents& bundle) { bundle.executable = bytes; };
  };
  const std::string elfArm = testing::elfExecutable(testing::elfMachineAarch64);
  const std::string elfX64 = testing::elfExecutable(testing::elfMachineX86_64);
  // Holds a slice for both architectures and is refused on both, while a fat file with just the
  // requested slice passes. Containing the right slice is therefore not enough.
  const std::string universal = testing::machOFat({cpuTypeX86_64, cpuTypeArm64});
  // Each row departs from an acceptable bundle in one respect. Both version entries must equal the
  // requested text exactly: "2.5.2" in either one fails against "2.5.1", and so does a request for
  // "2.5.1 " with a trailing blank, as nothing is trimmed.
  const ApplicationCase cases[] = {
      {"the short version differs", [](auto& b) { b.shortVersion = "2.5.0"; }, "2.5.1", native,
       "failed"},
      {"only CFBundleVersion differs", [](auto& b) { b.version = "2.5.2"; }, "2.5.1", native,
       "failed"},
      {"no CFBundleVersion", [](auto& b) { b.version = std::nullopt; }, "2.5.1", native, "failed"},
      {"no short version", [](auto& b) { b.shortVersion = std::nullopt; }, "2.5.1", native,
       "failed"},
      {"a version differing in a blank", {}, "2.5.1 ", native, "failed"},
      {"another identifier", [](auto& b) { b.identifier = "app.corvane.desktop.beta"; }, "2.5.1",
       native, "failed"},
      {"no identifier", [](auto& b) { b.identifier = std::nullopt; }, "2.5.1", native, "failed"},
      {"no executable", [](auto& b) { b.executableName = std::nullopt; }, "2.5.1", native,
       "failed"},
      {"ELF AArch64 on arm64", executable(elfArm), "2.5.1", arm64, "ok"},
      {"ELF AArch64 on x64", executable(elfArm), "2.5.1", x64, "failed"},
      {"ELF x86-64 on x64", executable(elfX64), "2.5.1", x64, "ok"},
      {"ELF x86-64 on arm64", executable(elfX64), "2.5.1", arm64, "failed"},
      {"Mach-O arm64 on arm64", executable(testing::machOThin(cpuTypeArm64)), "2.5.1", arm64, "ok"},
      {"Mach-O arm64 on x64", executable(testing::machOThin(cpuTypeArm64)), "2.5.1", x64, "failed"},
      {"Mach-O x86-64 on x64", executable(testing::machOThin(cpuTypeX86_64)), "2.5.1", x64, "ok"},
      {"Mach-O x86-64 on arm64", executable(testing::machOThin(cpuTypeX86_64)), "2.5.1", arm64,
       "failed"},
      {"universal on arm64", executable(universal), "2.5.1", arm64, "failed"},
      {"universal on x64", executable(universal), "2.5.1", x64, "failed"},
      {"fat with the one right slice", executable(testing::machOFat({cpuTypeArm64}, true)), "2.5.1",
       arm64, "ok"},
      {"a script", executable("#!/bin/sh\nexit 0\n"), "2.5.1", native, "failed"},
  };
  for (const auto& test : cases) {
    // Starts the count again for each case. Deleting a log that does not exist is no error.
    fs::remove(calls_);
    const auto app = signedApp(test.adjust);
    EXPECT_EQ(outcomeOf([&] {
                verifyApplication(app, test.version, test.architecture,
                                  installer(tool_)->environment().settings);
              }),
              test.outcome)
        << test.name;
    // The policy tool is asked last, and only when everything else holds.
    EXPECT_EQ(toolCalls().size(), test.outcome == "ok" ? 1u : 0u) << test.name;
  }
}

TEST_F(ApplicationVerification, RefusesWhatIsNotAPlainBundleFolder) {
  const auto app = signedApp();
  fs::create_directory_symlink(app, root_ / "Linked.app");
  testing::writeFile(root_ / "File.app", "not a folder");
  // A real folder with a Contents folder but nothing in it, so it gets past a check of the item's
  // kind and fails on what is missing inside.
  fs::create_directories(root_ / "Empty.app/Contents");
  const auto verifier = installer(tool_);
  EXPECT_EQ(outcomeOf([&] {
              verifyApplication(root_ / "Linked.app", "2.5.1", native,
                                verifier->environment().settings);
            }),
            "failed");
  EXPECT_EQ(outcomeOf([&] {
              verifyApplication(root_ / "File.app", "2.5.1", native,
                                verifier->environment().settings);
            }),
            "failed");
  EXPECT_EQ(outcomeOf([&] {
              verifyApplication(root_ / "Empty.app", "2.5.1", native,
                                verifier->environment().settings);
            }),
            "failed");
  // Nothing there: the file system's error, unchanged.
  EXPECT_EQ(outcomeOf([&] {
              // The one case here that does not end in "failed": the caller can tell a missing
              // bundle from a wrong one by the error number.
              verifyApplication(root_ / "None.app", "2.5.1", native,
                                verifier->environment().settings);
            }),
            "file-system:" + std::to_string(ENOENT) + ":reading");
  EXPECT_TRUE(toolCalls().empty());
}

TEST_F(ApplicationVerification, RefusesABadSignatureBeforeThePolicyTool) {
  const auto tampered = signedApp();
  // The file is added after signing, so it is not among the sealed resources.
  testing::writeFile(tampered / "Contents/Resources/added.txt", "x");
  const auto unsignedApp = signedApp();
  // Takes away the signature folder only; the bundle's versions, identifier and executable remain
  // correct.
  fs::remove_all(unsignedApp / "Contents/_CodeSignature");
  const auto verifier = installer(tool_);
  EXPECT_EQ(outcomeOf([&] {
              verifyApplication(tampered, "2.5.1", native, verifier->environment().settings);
            }),
            "failed");
  EXPECT_EQ(outcomeOf([&] {
              verifyApplication(unsignedApp, "2.5.1", native, verifier->environment().settings);
            }),
            "failed");
  EXPECT_TRUE(toolCalls().empty());
}

TEST_F(ApplicationVerification, PassesOnThePolicyToolsVerdict) {
  const auto app = signedApp();
  // Replaces the script from the constructor. The bundle itself is in order, so the refusal can
  // come only from the tool's exit status of 1.
  writeRecordingTool(1);
  EXPECT_EQ(outcomeOf([&] {
              verifyApplication(app, "2.5.1", native, installer(tool_)->environment().settings);
            }),
            "failed");
  // Shows that the tool really ran and that its refusal is not followed by a second attempt.
  EXPECT_EQ(toolCalls().size(), 1u);
  EXPECT_EQ(outcomeOf([&] {
              // A tool that cannot be started yields a launch error with its error number, kept
              // apart from a refusal by the tool.
              verifyApplication(app, "2.5.1", native,
                                installer(root_ / "no-such-tool")->environment().settings);
            }),
            "launch:" + std::to_string(ENOENT));
}

TEST_F(ApplicationVerification, TheRealPolicyCheckerRefusesWhatTheSignatureDoesNotCover) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;  // after signing: modes are not signed
    std::string outcome;
    std::string reason;  // the refusal's reason ends with the checker's own words
  };
  // The changes touch modes only, which leaves the signature valid, so it is the checker that has
  // to refuse. 04755 is 0755 plus set-user-id, 02755 is 0755 plus set-group-id, and 0777 lets
  // everyone write to the folder.
  const Case cases[] = {
      {"a clean bundle", [](auto&) {}, "ok", ""},
      {"a set-user-id file",
       [](auto& app) { ::chmod((app / "Contents/MacOS/Corvane").c_str(), 04755); }, "failed",
       "standard error: corvane-policy-check: refused: Contents/MacOS/Corvane: set-user-id"},
      {"a set-group-id file",
       [](auto& app) { ::chmod((app / "Contents/MacOS/Corvane").c_str(), 02755); }, "failed",
       "standard error: corvane-policy-check: refused: Contents/MacOS/Corvane: set-group-id"},
      {"a world-writable folder",
       [](auto& app) { ::chmod((app / "Contents/Resources").c_str(), 0777); }, "failed",
       "standard error: corvane-policy-check: refused: Contents/Resources: world-writable"},
  };
  for (const auto& test : cases) {
    const auto app = signedApp();
    test.change(app);
    std::string reason;
    EXPECT_EQ(outcomeOf([&] {
                try {
                  verifyApplication(app, "2.5.1", native,
                                    installer(CORVANE_POLICY_CHECKER)->environment().settings);
                } catch (const InstallerFailureError& failure) {
                  // The reason is copied out here and the exception thrown on, because outcomeOf()
                  // still has to turn it into the outcome.
                  reason = failure.reason();
                  throw;
                }
              }),
              test.outcome)
        << test.name;
    // An empty expected text is found at position 0 of any string, so the accepted bundle passes
    // this check without a reason.
    EXPECT_NE(reason.find(test.reason), std::string::npos) << test.name << ": " << reason;
  }
}

TEST_F(ApplicationVerification, CodeIdentityFailsWithFailedWhateverTheReason) {
  const auto app = signedApp();
  const auto verifier = installer(tool_);
  EXPECT_EQ(outcomeOf([&] { verifyCodeIdentity(app, verifier->environment().settings); }), "ok");
  // As the platform's static code object, a link to a signed bundle is the bundle.
  fs::create_directory_symlink(app, root_ / "Linked.app");
  // verifyApplication() refuses the same kind of link, so accepting it here is no substitute for
  // its check of the folder.
  EXPECT_EQ(outcomeOf([&] {
              verifyCodeIdentity(root_ / "Linked.app", verifier->environment().settings);
            }),
            "ok");
  // Here a missing bundle ends in "failed", where verifyApplication() would pass on the file
  // system's error.
  EXPECT_EQ(
      outcomeOf([&] { verifyCodeIdentity(root_ / "None.app", verifier->environment().settings); }),
      "failed");

  InstallerEnvironment environment = testing::makeTestEnvironment(root_, mainLoop_);
  environment.settings.codeSigningAnchorPem = pki_.rootPem;
  // From here on the bundle stays the same and only the settings change, so each refusal is caused
  // by what is trusted, not by the bundle.
  environment.settings.teamIdentifier = "OTHERTEAM1";
  const MacInstaller otherTeam(testing::productionOrigin(environment), environment);
  EXPECT_EQ(outcomeOf([&] { verifyCodeIdentity(app, otherTeam.environment().settings); }),
            "failed");
  // Set back to the right team so that the anchor alone is wrong in the next check.
  environment.settings.teamIdentifier = testing::testTeamIdentifier;
  environment.settings.codeSigningAnchorPem = testing::makeTestPki().rootPem;
  const MacInstaller otherAnchor(testing::productionOrigin(environment), environment);
  EXPECT_EQ(outcomeOf([&] { verifyCodeIdentity(app, otherAnchor.environment().settings); }),
            "failed");
  // Without an anchor there is nothing a certificate chain could end in, and the result must be a
  // refusal, not a check left out.
  environment.settings.codeSigningAnchorPem.clear();
  const MacInstaller noAnchor(testing::productionOrigin(environment), environment);
  EXPECT_EQ(outcomeOf([&] { verifyCodeIdentity(app, noAnchor.environment().settings); }), "failed");
  EXPECT_TRUE(toolCalls().empty());
}

}  // namespace
}  // namespace corvane
