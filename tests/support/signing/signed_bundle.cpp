/*
 * Writes application bundles to disk and signs them with keys from a development PKI. makeBundle()
 * writes Info.plist, the executable and the extra files and then sets their modes; signBundle()
 * works on that finished folder, so it has to come second. Bundles are signed with the PKI's own
 * leaf, while statementSigner() has another leaf issued for its role.
 */
#include "tests/support/signing/signed_bundle.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include "tests/support/signing/executables.h"
#include "tests/support/temporary_directory.h"
#include "tools/codesign/signer.h"

namespace corvane::testing {
namespace {

std::string infoPlist(const BundleContents& contents) {
  // The deleter frees the dictionary on the throwing path too. It goes through void because
  // plist_t is itself a void pointer.
  std::unique_ptr<void, void (*)(void*)> dictionary(
      plist_new_dict(), [](void* node) { plist_free(static_cast<plist_t>(node)); });
  // An absent value leaves its key out, so a test can produce an incomplete Info.plist, while an
  // empty string still writes the key. The dictionary takes over the new node, which must not be
  // freed separately.
  auto set = [&](const char* key, const std::optional<std::string>& value) {
    if (value) {
      plist_dict_set_item(static_cast<plist_t>(dictionary.get()), key,
                          plist_new_string(value->c_str()));
    }
  };
  set("CFBundleIdentifier", contents.identifier);
  set("CFBundleVersion", contents.version);
  set("CFBundleShortVersionString", contents.shortVersion);
  set("CFBundleExecutable", contents.executableName);
  set("CFBundlePackageType", std::string("APPL"));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(dictionary.get()), &xml, &length);
  if (xml == nullptr) {
    throw std::runtime_error("cannot write an Info.plist");
  }
  // The buffer belongs to libplist, so its text is copied before it is released.
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

}  // namespace

codesign::DevelopmentPki makeTestPki(std::string_view team) {
  codesign::DevelopmentPkiOptions options;
  options.team = std::string(team);
  return codesign::makeDevelopmentPki(options);
}

codesign::DevelopmentPki makeTestPki(const codesign::DevelopmentPkiOptions& options) {
  return codesign::makeDevelopmentPki(options);
}

// The team is fixed here, even when the PKI was made for another one.
codesign::SigningIdentity statementSigner(const codesign::DevelopmentPki& pki) {
  codesign::DevelopmentPkiOptions options;
  options.team = "TESTTEAM01";
  options.role = codesign::LeafRole::releaseStatement;
  const auto issued = codesign::issueLeaf(pki, options);
  return codesign::SigningIdentity::fromPem(issued.leafKeyPem, issued.chainPem());
}

// Issues nothing: this is the leaf the PKI already holds, the same one signBundle() uses.
codesign::SigningIdentity codeSigner(const codesign::DevelopmentPki& pki) {
  return codesign::SigningIdentity::fromPem(pki.leafKeyPem, pki.chainPem());
}

void makeBundle(const std::filesystem::path& bundle, const BundleContents& contents) {
  // create_directories returns false when the folder is already there, so files of an earlier
  // bundle cannot mix with the new ones.
  if (!std::filesystem::create_directories(bundle)) {
    throw std::runtime_error("the bundle folder exists already: " + bundle.string());
  }
  writeFile(bundle / "Contents/Info.plist", infoPlist(contents));
  // Without a name no executable is written, even if its bytes are given.
  if (contents.executableName) {
    const auto executable = bundle / "Contents/MacOS" / *contents.executableName;
    writeFile(executable, contents.executable ? *contents.executable : fixtureProgram());
  }
  // Written last, so an entry with the path of Info.plist or of the executable replaces that file.
  for (const auto& [path, content] : contents.files) {
    writeFile(bundle / path, content);
  }
  // Modes as a release archive carries them, whatever the test's umask: a policy check must
  // see a clean bundle unless a test makes it otherwise.
  ::chmod(bundle.c_str(), 0755);
  // The iterator does not return the bundle folder itself, hence the separate chmod before the
  // loop.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bundle)) {
    if (entry.is_symlink()) {
      continue;
    }
    // Folders need the execute bit to be entered. Among files only the named executable gets it;
    // an extra file beside it in Contents/MacOS stays 0644.
    const bool executable = entry.is_directory() ||
                            (contents.executableName &&
                             entry.path() == bundle / "Contents/MacOS" / *contents.executableName);
    if (::chmod(entry.path().c_str(), executable ? 0755 : 0644) != 0) {
      throw std::runtime_error("cannot set the mode of " + entry.path().string());
    }
  }
}

void makeBundle(const std::filesystem::path& bundle,
                const std::function<void(BundleContents&)>& adjust) {
  BundleContents contents;
  adjust(contents);
  makeBundle(bundle, contents);
}

void signBundle(const std::filesystem::path& bundle, const codesign::DevelopmentPki& pki,
                std::string_view identifier) {
  const auto identity = codesign::SigningIdentity::fromPem(pki.leafKeyPem, pki.chainPem());
  codesign::signBundle(bundle, identity, identifier);
}

}  // namespace corvane::testing
