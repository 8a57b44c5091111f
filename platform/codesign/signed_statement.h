// A signed statement: CMS SignedData (DER) whose content is attached, signed by one leaf whose
// chain ends at the publisher's trust anchor and whose extended key usage is the
// release-statement role. Only the signature is checked here; what the content says is the
// caller's to judge.
#pragma once

#include <chrono>

#include <string>
#include <string_view>

namespace corvane::platform {

struct VerifiedStatement {
  std::string content;                       // the signed bytes, exactly
  std::string signerSha256;                  // of the leaf certificate's DER
  std::string signerSubject;                 // RFC 2253
  std::chrono::sys_seconds signerExpires{};  // the leaf's last valid second
};

// Throws CodeSignatureError with a one-line reason: not CMS signed data, not exactly one
// signer, no attached content, a digest other than SHA-256, a signature that does not match,
// a chain that does not end at `anchorPem` at the current time, or a leaf without the
// release-statement role.
VerifiedStatement verifySignedStatement(std::string_view der, std::string_view anchorPem);

}  // namespace corvane::platform
