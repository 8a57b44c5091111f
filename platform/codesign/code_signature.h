// Static verification of a bundle's code signature against one trust anchor and a code
// requirement, with every architecture, nested code, and strict contents (docs/code-signature.md).
#pragma once

#include <chrono>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/signature_format.h"

namespace corvane::platform {

struct CodeSignatureSummary {
  std::string identifier;
  std::string team;
  std::vector<std::string> certificateSubjects;  // from the leaf; one-line RFC 2253 form
  std::vector<std::string> nestedCode;           // paths relative to the bundle
  std::string signerSha256;  // of the leaf certificate's DER, lower-case hexadecimal; verified only
  std::chrono::sys_seconds signerExpires{};  // the leaf's last valid second; verified only
};

// Whether a chain whose leaf has expired still holds. `accepted` checks the chain at the leaf's
// last valid second once that is past, so it holds for a copy that was signed while its
// certificates were valid together. It recognises an installed copy as the publisher's; a new
// release is always checked at the current time.
enum class LeafExpiry { refused, accepted };

// Returns when the bundle at `bundle` is validly signed by a chain ending at `anchorPem` (one PEM
// certificate; the system's trust store is never consulted), satisfies `requirementText`
// (compiled unchanged), and holds exactly what its signature records, nested code included.
// Throws RequirementSyntaxError for a requirement that does not compile, CodeSignatureError with a
// one-line reason for everything else.
CodeSignatureSummary verifyCodeSignature(const std::filesystem::path& bundle,
                                         std::string_view anchorPem,
                                         std::string_view requirementText,
                                         LeafExpiry expiry = LeafExpiry::refused);

// The three files of a bundle's Contents/_CodeSignature, as bytes.
struct SignatureFileContents {
  std::string codeDirectory;
  std::string resourceList;
  std::string signature;
};

// What verified signature files record.
struct VerifiedSignatureFiles {
  CodeDirectory directory;
  ResourceList resources;
  std::string signerSha256;  // of the leaf certificate's DER, lower-case hexadecimal
};

// The checks of a bundle's signature that need only its three files, for a bundle that is not on
// disk: the CMS signature over the code directory under `anchorPem`, the code directory's team
// that of the leaf, the resource list the one the code directory names. The outer bundle must
// satisfy `requirementText`; nested code (`enclosingTeam` given) must be signed by the enclosing
// bundle's team instead. Whether the bundle's items match the resource list is left to
// verifyCodeSignature on the bundle once it is assembled. Throws as verifyCodeSignature does.
VerifiedSignatureFiles verifySignatureFiles(const SignatureFileContents& files,
                                            std::string_view anchorPem,
                                            std::string_view requirementText,
                                            const std::optional<std::string>& enclosingTeam,
                                            LeafExpiry expiry = LeafExpiry::refused);

// The same checks on the signature files of the bundle at `bundle`: who signed the copy, not
// whether its items are still what was signed.
VerifiedSignatureFiles verifyRecordedSignature(const std::filesystem::path& bundle,
                                               std::string_view anchorPem,
                                               std::string_view requirementText,
                                               LeafExpiry expiry = LeafExpiry::refused);

// What the signature claims, without verifying anything (for display). Throws CodeSignatureError
// when the bundle carries no readable signature.
CodeSignatureSummary describeCodeSignature(const std::filesystem::path& bundle);

// The one-line subject of the PEM certificate `pem`, to name an anchor in a message; a
// description of the problem when it holds no readable certificate.
std::string certificateSubject(std::string_view pem);

}  // namespace corvane::platform
