// What a publisher's leaf certificate may sign, as its extended key usage says: apps (the
// standard codeSigning usage) or release statements (the project's own usage, below). A leaf is
// issued for one of the two; a leaf that claims both is refused for either, and a statement leaf
// holds its usage alone.
#pragma once

#include <chrono>

#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace corvane::platform {

// The extended key usage of a release-statement signer: an object identifier under the UUID arc
// 2.25 (ITU-T X.667), which needs no registration and is this project's alone.
inline constexpr std::string_view releaseStatementUsage =
    "2.25.326365521918416423220451349684486157054";

enum class SignerRole { code, releaseStatement };

// Whether the certificate's extended key usage lists the role's usage.
bool hasSignerUsage(X509* certificate, SignerRole role);

// Nothing when the leaf may sign for `role`; otherwise why not, for a failure's reason.
std::string signerRoleProblem(X509* leaf, SignerRole role);

// The SHA-256 of the certificate's DER encoding, in lower-case hexadecimal: how revocation
// names a leaf.
std::string certificateSha256(X509* certificate);

// The subject in one-line RFC 2253 form.
std::string certificateSubject(X509* certificate);

// The certificate's last valid second (its notAfter); the epoch when it cannot be read.
std::chrono::sys_seconds certificateNotAfter(X509* certificate);

}  // namespace corvane::platform
