/*
 * Checks how MacArchitecture::current turns the result of a translation-flag read into an
 * architecture, and how raw strings map to and from it. The tests pass in a reader callable, so
 * values and errno codes are chosen by hand. A value of 1 gives arm64, the other values tried and
 * ENOENT give x64, and the other errors tried throw InstallerFailureError.
 */
#include "foundation/architecture.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "foundation/failure.h"

namespace corvane {
namespace {

// The result is captured by value, so the reader outlives the argument and gives the same pair on
// repeated calls.
TranslationFlagReader reads(TranslationFlagRead result) {
  return [result] { return result; };
}

TEST(MacArchitecture, DecidesFromTheTranslationFlag) {
  struct Case {
    const char* name;
    TranslationFlagRead read;
    MacArchitecture expected;
  };
  const Case cases[] = {
      {"translated", {1, 0}, MacArchitecture::arm64},
      {"native", {0, 0}, MacArchitecture::x64},
      {"another value", {2, 0}, MacArchitecture::x64},
      {"a negative value", {-1, 0}, MacArchitecture::x64},
      {"no such value", {std::nullopt, ENOENT}, MacArchitecture::x64},
  };
  for (const auto& [name, read, expected] : cases) {
    EXPECT_EQ(MacArchitecture::current(reads(read)), expected) << name;
  }
}

TEST(MacArchitecture, OtherReadErrorsAreUnsupported) {
  // The 0 covers a read that gave no value and no error code; it is refused too, not taken as
  // native.
  for (const int error : {EPERM, EFAULT, ENOMEM, 0}) {
    try {
      MacArchitecture::current(reads({std::nullopt, error}));
      ADD_FAILURE() << "no failure for errno " << error;
    } catch (const InstallerFailureError& failure) {
      EXPECT_EQ(failure.failure(), InstallerFailure::unsupported) << error;
    }
  }
}

TEST(MacArchitecture, ReadsTheFlagAfreshOnEveryCall) {
  int calls = 0;
  // The first call reports 1 and the second 0, so an answer kept from the first call would fail
  // both the x64 check and the count of 2.
  const TranslationFlagReader reader = [&calls] {
    ++calls;
    return TranslationFlagRead{calls == 1 ? 1 : 0, 0};
  };
  EXPECT_EQ(MacArchitecture::current(reader), MacArchitecture::arm64);
  EXPECT_EQ(MacArchitecture::current(reader), MacArchitecture::x64);
  EXPECT_EQ(calls, 2);
}

TEST(MacArchitecture, RawValuesAreExact) {
  EXPECT_EQ(MacArchitecture(MacArchitecture::arm64).rawValue(), "arm64");
  EXPECT_EQ(MacArchitecture(MacArchitecture::x64).rawValue(), "x64");
  EXPECT_EQ(MacArchitecture::fromRawValue("arm64"), MacArchitecture::arm64);
  EXPECT_EQ(MacArchitecture::fromRawValue("x64"), MacArchitecture::x64);
  // The last entry has an explicit length of 4 to keep its NUL; the literal alone would end there
  // and equal the accepted "x64".
  const std::string_view refused[] = {
      "ARM64", "Arm64",   "X64", "x86_64",  "arm64 ",
      " x64",  "arm64\n", "",    "aarch64", std::string_view("x64\0", 4)};
  for (const std::string_view text : refused) {
    EXPECT_EQ(MacArchitecture::fromRawValue(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace corvane
