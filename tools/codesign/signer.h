// The publisher's signer: writes a bundle's Contents/_CodeSignature (resource list, code directory
// and a detached CMS signature over it), signing nested code first.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/openssl_handles.h"

namespace corvane::codesign {

// The signing key with its certificate chain (leaf first, then the intermediates; the anchor is
// not carried). The team is the leaf's one organisational unit.
class SigningIdentity {
 public:
  // Throws std::runtime_error when the texts are not a key and a matching chain.
  static SigningIdentity fromPem(std::string_view keyPem, std::string_view chainPem);
  static SigningIdentity load(const std::filesystem::path& keyFile,
                              const std::filesystem::path& chainFile);

  const std::string& team() const { return team_; }
  EVP_PKEY* key() const { return key_.get(); }
  X509* leaf() const { return chain_.front().get(); }
  const std::vector<platform::openssl::Certificate>& chain() const { return chain_; }

 private:
  SigningIdentity() = default;
  platform::openssl::Key key_;
  std::vector<platform::openssl::Certificate> chain_;
  std::string team_;
};

// Signs the bundle at `bundle` in place with `identifier` as its signing identifier, replacing
// any earlier signature. Each nested bundle (see bundle_inventory.h) is signed first, with its own
// CFBundleIdentifier. Throws CodeSignatureError when the bundle cannot be signed as the verifier
// would accept it (special files, links leaving it, no Info.plist), std::runtime_error otherwise.
void signBundle(const std::filesystem::path& bundle, const SigningIdentity& identity,
                std::string_view identifier);

}  // namespace corvane::codesign
