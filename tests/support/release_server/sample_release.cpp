/*
 * Builds small signed releases that tests can serve or install. publishSampleRelease has
 * makeSignedSampleApp copy a test app, set its version, adjust it and sign it, then hands the
 * result to the release tool, which packages it into the tree. writeSampleStatement works apart
 * from that path: it signs a statement for manifest text the caller already holds. Both take their
 * signing material from the DevelopmentPki passed in.
 */
#include "tests/support/release_server/sample_release.h"

#include <plist/plist.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tests/support/signing/signed_bundle.h"
#include "tools/release/release_tree.h"

namespace corvane::testing {
namespace {

// plist_t is a plain void pointer, hence unique_ptr<void>; a null node never reaches plist_free.
struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistDeleter>;

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened leaves `in` failed and throws here, while an empty file gives an
  // empty string.
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return text.str();
}

// Both version keys of the bundle's Info.plist, rewritten as XML.
void setVersion(const std::filesystem::path& bundle, const std::string& version) {
  const std::filesystem::path infoPlist = bundle / "Contents/Info.plist";
  const std::string text = readText(infoPlist);
  plist_t parsed = nullptr;
  plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &parsed);
  PlistNode root(parsed);
  // A failed parse leaves `parsed` null, so malformed text and a root that is no dictionary end in
  // the same error.
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    throw std::runtime_error(infoPlist.string() + " holds no dictionary");
  }
  // The dictionary takes ownership of the new string nodes, so they must not be freed here.
  plist_dict_set_item(root.get(), "CFBundleShortVersionString", plist_new_string(version.c_str()));
  plist_dict_set_item(root.get(), "CFBundleVersion", plist_new_string(version.c_str()));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  // libplist allocated this buffer, so it goes back through libplist's own free function, also
  // when the write below throws.
  const std::unique_ptr<char, void (*)(char*)> owned(xml,
                                                     [](char* data) { plist_to_xml_free(data); });
  std::ofstream out(infoPlist, std::ios::binary | std::ios::trunc);
  out.write(xml, length);
  // Flushing brings a late write error, such as a full disk, to light here; the stream's
  // destructor would swallow it.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + infoPlist.string());
  }
}

}  // namespace

void makeSignedSampleApp(const std::filesystem::path& destination, const std::string& version,
                         const codesign::DevelopmentPki& pki, TestApp app,
                         const std::function<void(const std::filesystem::path&)>& adjust) {
  if (std::filesystem::exists(destination)) {
    throw std::invalid_argument(destination.string() + " exists already");
  }
  copyApp(app, destination);
  setVersion(destination, version);
  if (adjust) {
    adjust(destination);
  }
  // Signing comes last because the signature covers Info.plist and the bundle's contents; a change
  // made after it would invalidate the signature.
  signBundle(destination, pki);
}

release_tool::PublishedRelease publishSampleRelease(const std::filesystem::path& tree,
                                                    const std::filesystem::path& workFolder,
                                                    const codesign::DevelopmentPki& pki,
                                                    const SampleRelease& release) {
  // Version "1.2.0" gives workFolder/1.2.0/Corvane.app. Publishing the same version again with
  // that app still in place throws std::invalid_argument.
  const std::filesystem::path app = workFolder / release.version / "Corvane.app";
  makeSignedSampleApp(app, release.version, pki, release.app, release.adjustApp);
  release_tool::PackageRequest request;
  request.app = app;
  request.version = release.version;
  request.arch = std::string(release.architecture.rawValue());
  request.storage = release.storage;
  request.out = tree;
  request.anchorPem = pki.rootPem;
  request.teamIdentifier = release.teamIdentifier;
  // Without a statement, statementTerms goes unused.
  if (!release.statement) {
    return release_tool::packageRelease(request);
  }
  return release_tool::packageRelease(
      request, release_tool::StatementSigning{
                   std::make_shared<const codesign::SigningIdentity>(statementSigner(pki)),
                   release.statementTerms});
}

std::string writeSampleStatement(const std::filesystem::path& manifestFile,
                                 const std::string& manifestJson, const InstallerManifest& manifest,
                                 const codesign::DevelopmentPki& pki,
                                 const release_tool::StatementTerms& terms) {
  // The statement and its file's path both derive from manifestJson, so pass the manifest's exact
  // text; manifestFile itself is not written here.
  const std::string statement = release_tool::signReleaseStatement(
      release_tool::statementFor(manifestJson, manifest, terms), statementSigner(pki));
  const std::filesystem::path statementFile =
      release_tool::statementFileFor(manifestFile, manifestJson);
  std::filesystem::create_directories(statementFile.parent_path());
  release_tool::replaceFile(statementFile, statement);
  return statement;
}

}  // namespace corvane::testing
