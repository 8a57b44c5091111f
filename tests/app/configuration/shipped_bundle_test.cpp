// The installer's bundle as the build assembles it: its information list and string tables.
#include <gtest/gtest.h>

#include <set>

#include "app/configuration/installer_configuration.h"
#include "app/configuration/language_choice.h"
#include "corvane/build_config.h"
#include "foundation/failure.h"
#include "platform/main_bundle/main_bundle.h"

namespace corvane {
namespace {

// Every key a strings table must hold: the window's own and one per failure kind.
std::set<std::string> vocabulary() {
  // The window's keys are listed by hand, while those of the failures come from failureKinds. A
  // new failure kind therefore makes the table test fail until every language has a text for it.
  std::set<std::string> keys = {"title",
                                "retry",
                                "quit",
                                "checking",
                                "downloading",
                                "verifying",
                                "installing",
                                "openDownloadPage",
                                "downloadPageUnavailable",
                                "downloadProgress"};
  for (const FailureKindEntry& kind : failureKinds) {
    keys.insert(std::string(kind.key));
  }
  return keys;
}

platform::Bundle installerBundle() {
  auto bundle = platform::Bundle::open(CORVANE_INSTALLER_BUNDLE);
  if (!bundle) {
    // Thrown because the fatal assertions of GoogleTest work only in functions that return void;
    // the exception fails the calling test instead.
    throw std::runtime_error("no installer bundle at " CORVANE_INSTALLER_BUNDLE);
  }
  return std::move(*bundle);
}

TEST(ShippedBundle, InformationListNamesTheProgramAndTheProductionOrigin) {
  const auto bundle = installerBundle();
  EXPECT_EQ(bundle.stringValue("InstallerOrigin"), std::string(build::productionOrigin));
  EXPECT_EQ(bundle.executableURL(),
            std::filesystem::path(CORVANE_INSTALLER_BUNDLE) / "Contents/MacOS/corvane-installer");
  EXPECT_EQ(bundle.bundleIdentifier(), "app.corvane.installer");
  EXPECT_EQ(bundle.stringValue("CFBundlePackageType"), "APPL");
  EXPECT_TRUE(bundle.stringValue("CFBundleShortVersionString"));
  // The way back: from the executable's path the program must find the same bundle it was opened
  // from.
  EXPECT_EQ(platform::bundleURLOfExecutable(*bundle.executableURL()),
            std::filesystem::path(CORVANE_INSTALLER_BUNDLE));
}

TEST(ShippedBundle, ConfigurationResolvesFromTheBundle) {
  const auto bundle = installerBundle();
  // Both readers refer to the local bundle, which must live until loadConfiguration has returned.
  const ConfigurationSource source{
      [&] { return bundle.stringValue("InstallerOrigin"); },
      [&] { return platform::requireResource(bundle, "Locales", "json"); }};
  const auto configuration = loadConfiguration(
      source, {std::string(build::productionOrigin), std::string(build::previewOrigin)});
  EXPECT_EQ(configuration.origin.absoluteString(), build::productionOrigin);

  // Every shipped language can be chosen, and carries the whole vocabulary.
  for (const auto& [language, table] : configuration.localeTables) {
    std::set<std::string> keys;
    for (const auto& [key, text] : table.texts()) {
      keys.insert(key);
      EXPECT_FALSE(text.empty()) << language << " " << key;
      // No text may contain a percent sign, so none can carry a printf-style placeholder.
      EXPECT_EQ(text.find('%'), std::string::npos) << language << " " << key;
    }
    // Comparing whole sets catches a key that is missing as well as one that nothing uses.
    EXPECT_EQ(keys, vocabulary()) << language;
    // Traditional Chinese is asked for by a full tag with script and region; every other table
    // must be found under its own name.
    const auto chosen = stringsForLanguage(language == "zh-tw" ? "zh-Hant-TW" : language,
                                           configuration.localeTables);
    ASSERT_TRUE(chosen) << language;
    EXPECT_EQ(*chosen, table) << language;
  }
  // The loop above sees only the tables that exist, so a language dropped from the file would pass
  // it unnoticed. This list catches that; an additional language is allowed.
  for (const char* language :
       {"en", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh", "zh-tw"}) {
    EXPECT_TRUE(configuration.localeTables.contains(language)) << language;
  }
}

}  // namespace
}  // namespace corvane
