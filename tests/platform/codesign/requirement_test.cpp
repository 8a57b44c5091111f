/*
 * Tests a small language of code signing requirements: text is compiled into a Requirement, which
 * is then evaluated against a subject that supplies an identifier, a trust anchor flag and a
 * certificate chain. FakeSubject holds those facts in public fields and by default meets the
 * application's own requirement, so a test can alter one fact and watch the result turn false.
 * Text outside the grammar has to fail in compile with a RequirementSyntaxError, before
 * evaluation, while a well-formed requirement that does not hold evaluates to false.
 */
#include "platform/codesign/requirement.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/verification/code_requirement.h"

namespace corvane::platform {
namespace {

// The fake chain carries the first marker on certificate 1 and the second on the leaf, and the
// application's requirement asks for them at those positions.
constexpr std::string_view intermediateMarker = "1.2.840.113635.100.6.2.6";
constexpr std::string_view applicationMarker = "1.2.840.113635.100.6.1.13";
// Subject attributes are stored under their OIDs, whereas requirement text writes them as
// subject.OU and subject.CN, so the evaluator has to translate the short names before it asks the
// subject.
constexpr std::string_view organizationalUnit = "2.5.4.11";
constexpr std::string_view commonName = "2.5.4.3";

// The subject is a multimap because a certificate may carry the same attribute twice, which the
// test with two OUs depends on.
struct FakeCertificate {
  std::set<std::string> extensions;
  std::multimap<std::string, std::string> subject;
};

class FakeSubject final : public RequirementSubject {
 public:
  std::string identifier = "app.corvane.desktop";
  bool anchored = true;
  // Ordered from leaf to root, so index 0 is what the text calls leaf and the last index is root.
  // Here certificate 2 and certificate root name the same entry.
  std::vector<FakeCertificate> chain = {
      {{std::string(applicationMarker)}, {{"2.5.4.11", "TEAM000001"}, {"2.5.4.3", "Leaf"}}},
      {{std::string(intermediateMarker)}, {{"2.5.4.3", "Intermediate"}}},
      {{}, {{"2.5.4.3", "Root"}}},
  };

  std::string_view signingIdentifier() const override { return identifier; }
  bool endsAtTrustAnchor() const override { return anchored; }
  std::size_t certificateCount() const override { return chain.size(); }
  // at() throws for an index past the chain. The case with certificate 7 expects false, so the
  // evaluator has to compare the index with certificateCount() before asking.
  bool hasExtension(std::size_t certificate, std::string_view oid) const override {
    return chain.at(certificate).extensions.contains(std::string(oid));
  }
  std::vector<std::string> subjectValues(std::size_t certificate,
                                         std::string_view oid) const override {
    std::vector<std::string> values;
    // Collects all values stored under the OID, and gives an empty list when the attribute is
    // absent.
    const auto [first, last] = chain.at(certificate).subject.equal_range(std::string(oid));
    for (auto it = first; it != last; ++it) {
      values.push_back(it->second);
    }
    return values;
  }
};

// Syntax errors pass through as exceptions, so a false result means that the text compiled and did
// not hold.
bool satisfied(std::string_view text, const FakeSubject& subject = FakeSubject()) {
  return Requirement::compile(text).isSatisfiedBy(subject);
}

TEST(Requirement, EvaluatesEachTest) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  // The operator cases are chosen so that wrong grouping changes the answer. For the one ending in
  // "or anchor apple generic", (false and false) or true gives true, while false and (false or
  // true) would give false. The string cases show that values are compared whole and with case:
  // TEAM00000, one character short, does not match.
  const Case cases[] = {
      {R"(identifier "app.corvane.desktop")", true},
      {R"(identifier = "app.corvane.desktop")", true},
      {R"(identifier "app.corvane.Desktop")", false},
      {R"(identifier "app.corvane")", false},
      {"anchor apple generic", true},
      {"certificate leaf[field.1.2.840.113635.100.6.1.13] exists", true},
      {"certificate 0[field.1.2.840.113635.100.6.1.13] exists", true},
      {"certificate 1[field.1.2.840.113635.100.6.1.13] exists", false},
      {"certificate 1[field.1.2.840.113635.100.6.2.6] exists", true},
      {"cert 1[field.1.2.840.113635.100.6.2.6] exists", true},
      {"certificate root[field.1.2.840.113635.100.6.2.6] exists", false},
      {"certificate 7[field.1.2.840.113635.100.6.2.6] exists", false},  // beyond the chain
      {R"(certificate leaf[subject.OU] = "TEAM000001")", true},
      {R"(certificate leaf[subject.OU] = "TEAM00000")", false},
      {R"(certificate leaf[subject.OU] = "team000001")", false},
      {"certificate leaf[subject.OU] exists", true},
      {"certificate 1[subject.OU] exists", false},
      {R"(certificate root[subject.CN] = "Root")", true},
      {R"(certificate 2[subject.CN] = "Root")", true},
      {R"(not identifier "x")", true},
      {R"(! identifier "x")", true},
      {R"(not not identifier "x")", false},
      // not binds tighter than and, and tighter than or.
      {R"(not identifier "x" and identifier "x")", false},
      {R"(identifier "x" and identifier "y" or anchor apple generic)", true},
      {R"(anchor apple generic or identifier "x" and identifier "y")", true},
      {R"((anchor apple generic or identifier "x") and identifier "y")", false},
      {R"(identifier "x" or identifier "y" or identifier "app.corvane.desktop")", true},
      {"  anchor apple generic\n\tand\r\nanchor apple generic  ", true},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(satisfied(test.text), test.expected) << test.text;
  }
}

TEST(Requirement, TheApplicationsRequirementNeedsEveryPart) {
  const std::string text = appCodeRequirement("TEAM000001");
  EXPECT_EQ(text,
            "identifier \"app.corvane.desktop\" and anchor apple generic\n"
            "and certificate 1[field.1.2.840.113635.100.6.2.6] exists\n"
            "and certificate leaf[field.1.2.840.113635.100.6.1.13] exists\n"
            "and certificate leaf[subject.OU] = \"TEAM000001\"");
  // The unmodified subject must pass first, or the refusals below would prove nothing about the
  // part each one changes.
  EXPECT_TRUE(satisfied(text));

  // Starts from a fresh default subject on each call, so changes do not add up from one check to
  // the next.
  auto without = [](auto change) {
    FakeSubject subject;
    change(subject);
    return subject;
  };
  EXPECT_FALSE(satisfied(text, without([](auto& s) { s.identifier = "app.corvane.other"; })));
  EXPECT_FALSE(satisfied(text, without([](auto& s) { s.anchored = false; })));
  EXPECT_FALSE(satisfied(text, without([](auto& s) { s.chain[1].extensions.clear(); })));
  EXPECT_FALSE(satisfied(text, without([](auto& s) { s.chain[0].extensions.clear(); })));
  EXPECT_FALSE(satisfied(text, without([](auto& s) {
                           s.chain[0].subject = {{std::string(organizationalUnit), "OTHERTEAM1"}};
                         })));
  // Two OUs, one of them right, is ambiguous and refused.
  EXPECT_FALSE(
      satisfied(text, without([](auto& s) {
                  // Inserting keeps the existing entry, so the evaluator sees both TEAM000001 and
                  // OTHERTEAM1 and must not settle for one match.
                  s.chain[0].subject.insert({std::string(organizationalUnit), "OTHERTEAM1"});
                })));
  // The markers must be on the right certificates, not merely somewhere in the chain.
  EXPECT_FALSE(satisfied(text, without([](auto& s) { std::swap(s.chain[0], s.chain[1]); })));
  // Only the leaf is left, so certificate 1 lies beyond the chain and its test must be false.
  EXPECT_FALSE(satisfied(text, without([](auto& s) { s.chain.resize(1); })));
  EXPECT_FALSE(satisfied(text, without([](auto& s) {
                           // The right team value sits under the common name, where a lookup by OU
                           // must not find it.
                           s.chain[0].subject = {{std::string(commonName), "TEAM000001"}};
                         })));
}

TEST(Requirement, RefusesWhatItDoesNotUnderstand) {
  // Among the less obvious entries, field.3.1 fails because the first number of an OID is at most
  // 2, field.1.02 because of its leading zero, and the huge certificate index because it must not
  // wrap round to a small one.
  const std::string_view cases[] = {
      "",
      "   ",
      "identifier",
      "identifier app.corvane.desktop",  // unquoted
      R"(identifier "unterminated)",
      R"(identifier "bad \n escape")",
      "identifier \"line\nfeed\"",
      R"(identifier "x" and)",
      R"(identifier "x" or or identifier "y")",
      R"(identifier "x" identifier "y")",
      R"((identifier "x")",
      R"(identifier "x"))",
      "anchor apple",
      "anchor trusted",
      "anchor apple generic generic",
      "certificate leaf[field.1.2.840.113635.100.6.1.13]",
      "certificate leaf[field.1.2.840.113635.100.6.1.13] = \"x\"",
      "certificate leaf[field.] exists",
      "certificate leaf[field.3.1] exists",
      "certificate leaf[field.1] exists",
      "certificate leaf[field.1..2] exists",
      "certificate leaf[field.1.02] exists",
      "certificate leaf[field.1.2.x] exists",
      "certificate leaf[subject.XX] exists",
      "certificate leaf[subject.OU] = TEAM",
      "certificate leaf[issuer.OU] exists",
      "certificate leaf[subject.OU exists",
      "certificate leaf[ subject.OU] exists",
      "certificate -1[subject.OU] exists",
      "certificate 100000000000000000000[subject.OU] exists",
      "certificate middle[subject.OU] exists",
      "certificate leaf[subject.OU] exists and",
      R"(identifier "x" && anchor apple generic)",
      R"(IDENTIFIER "x")",
      R"(info[CFBundleVersion] = "1")",
      R"(identifier "x" /* comment */)",
      R"(identifier "x" # comment)",
  };
  for (const auto text : cases) {
    EXPECT_THROW(Requirement::compile(text), RequirementSyntaxError) << text;
  }
}

TEST(Requirement, RefusesNestingWithoutEnd) {
  std::string deep;
  for (int level = 0; level < 100000; ++level) {
    deep += "(";
  }
  // Unclosed parentheses are wrong at any depth. What matters is that this ends in the exception
  // and not in an exhausted stack.
  EXPECT_THROW(Requirement::compile(deep), RequirementSyntaxError);
  std::string negations;
  for (int level = 0; level < 100000; ++level) {
    negations += "not ";
  }
  // Apart from its depth this text is grammatical, so the refusal has to come from a limit on
  // nesting.
  EXPECT_THROW(Requirement::compile(negations + "anchor apple generic"), RequirementSyntaxError);
  // A long flat chain is not nesting.
  std::string flat = "anchor apple generic";
  // Makes 10001 terms at one level. They are compiled and evaluated, so a nesting limit must not
  // count terms.
  for (int term = 0; term < 10000; ++term) {
    flat += " and anchor apple generic";
  }
  EXPECT_TRUE(satisfied(flat));
}

TEST(Requirement, SaysWhereTheTextIsWrong) {
  try {
    Requirement::compile(R"(identifier "x" and anchor apple)");
    FAIL() << "compiled";
  } catch (const RequirementSyntaxError& error) {
    // The word generic is missing at the end, so the error points just past the last character, at
    // offset 31, and the message names the form that was expected.
    EXPECT_EQ(error.offset(), std::string_view(R"(identifier "x" and anchor apple)").size());
    EXPECT_NE(std::string(error.what()).find("anchor apple generic"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace corvane::platform
