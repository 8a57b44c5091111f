// libFuzzer target: the requirement compiler and evaluator on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/requirement.h"

namespace {

using corvane::platform::Requirement;
using corvane::platform::RequirementSubject;
using corvane::platform::RequirementSyntaxError;

// Every answer depends on the arguments alone, so one input evaluates the same way on each run.
// Indexes 0 to 2 are the valid ones.
class Subject final : public RequirementSubject {
 public:
  std::string_view signingIdentifier() const override { return "app.corvane.desktop"; }
  bool endsAtTrustAnchor() const override { return true; }
  std::size_t certificateCount() const override { return 3; }
  bool hasExtension(std::size_t certificate, std::string_view oid) const override {
    if (certificate >= certificateCount()) {
      __builtin_trap();  // the evaluator must stay inside the chain
    }
    // Parity gives the evaluator both answers: a 9-byte OID is present on certificate 1 and absent
    // on 0 and 2.
    return oid.size() % 2 == certificate % 2;
  }
  std::vector<std::string> subjectValues(std::size_t certificate,
                                         std::string_view oid) const override {
    if (certificate >= certificateCount()) {
      __builtin_trap();
    }
    return {std::string(oid)};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    // Only RequirementSyntaxError is an accepted failure; another exception type escapes the
    // function and ends the run as a crash.
    const Requirement requirement = Requirement::compile(text);
    (void)requirement.isSatisfiedBy(Subject());
  } catch (const RequirementSyntaxError& error) {
    // An offset equal to the size is allowed, since text can end too early; for empty input both
    // are 0.
    if (error.offset() > size) {
      __builtin_trap();  // a syntax error points into the text
    }
  }
  return 0;
}
