// A code requirement: a text in the code-requirement language, compiled once and evaluated
// against a signature's identifier and verified certificate chain.
//
// Supported:  identifier "ID"              (also identifier = "ID")
//             anchor apple generic         the chain ends at the trust anchor given to the verifier
//             certificate POS[field.OID] exists
//             certificate POS[subject.F] exists | = "TEXT"   F one of CN O OU C L ST
//             not X (also ! X), X and Y, X or Y, ( X )      precedence: not > and > or
// POS is leaf (0), a number counted from the leaf, or root (the anchor); "cert" abbreviates
// "certificate". Anything else is refused as a syntax error, never ignored.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errors.h"

namespace corvane::platform {

inline constexpr std::string_view requirementDomain = "requirement";

// A requirement's text that does not parse; `code()` is the offset of the refused token.
class RequirementSyntaxError : public PlatformError {
 public:
  RequirementSyntaxError(const std::string& message, std::size_t offset);
  std::size_t offset() const noexcept { return offset_; }

 private:
  std::size_t offset_;
};

// What a requirement is evaluated against: a signature whose chain has been verified.
class RequirementSubject {
 public:
  virtual ~RequirementSubject() = default;
  virtual std::string_view signingIdentifier() const = 0;
  // The chain ends at the anchor the verifier trusts.
  virtual bool endsAtTrustAnchor() const = 0;
  // Certificates from the leaf (0) to the anchor (count - 1).
  virtual std::size_t certificateCount() const = 0;
  virtual bool hasExtension(std::size_t certificate, std::string_view oid) const = 0;
  // The subject's values for the attribute with this dotted OID, in the name's order.
  virtual std::vector<std::string> subjectValues(std::size_t certificate,
                                                 std::string_view oid) const = 0;
};

class Requirement {
 public:
  // Throws RequirementSyntaxError.
  static Requirement compile(std::string_view text);

  bool isSatisfiedBy(const RequirementSubject& subject) const;

  struct Node;  // the compiled form

 private:
  explicit Requirement(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;
};

}  // namespace corvane::platform
