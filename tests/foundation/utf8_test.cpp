/*
 * Checks sanitizeUtf8 and isValidUtf8 on the same inputs: valid text must come back unchanged, and
 * ill-formed text must get one U+FFFD for each maximal ill-formed part while its valid neighbours
 * are kept. The inputs sit at the edges of the encoding, where a slightly wrong range check would
 * show.
 */
#include "foundation/utf8.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr std::string_view fffd = "\xEF\xBF\xBD";

// Builds the expected run of replacements: replaced(2) is the six bytes EF BF BD EF BF BD.
std::string replaced(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += fffd;
  }
  return text;
}

TEST(SanitizeUtf8, KeepsValidText) {
  // The explicit length 3 keeps the NUL inside the text; without it the view would end after "a".
  for (const std::string_view text : {
           std::string_view(""), std::string_view("plain ASCII\n\t~"), std::string_view("a\0b", 3),
           std::string_view("\xC2\x80 \xDF\xBF"),                  // U+0080, U+07FF
           std::string_view("\xE0\xA0\x80 \xE2\x82\xAC"),          // U+0800, euro sign
           std::string_view("\xED\x9F\xBF \xEE\x80\x80"),          // around the surrogates
           std::string_view("\xEF\xBF\xBF \xEF\xBF\xBD"),          // U+FFFF, U+FFFD itself
           std::string_view("\xF0\x90\x80\x80 \xF0\x9F\x98\x80"),  // U+10000, an emoji
           std::string_view("\xF4\x8F\xBF\xBF"),                   // U+10FFFF
       }) {
    EXPECT_EQ(sanitizeUtf8(text), text);
    EXPECT_TRUE(isValidUtf8(text));
  }
}

TEST(SanitizeUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::string expected;
  };
  // The number of replacements depends on how far the bytes could still begin a valid character.
  // E2 82 can, so the two bytes give one replacement. In E0 80 AF the 80 may not follow E0, so the
  // three bytes give three. The literal before "A" is split because the escape \x82 would
  // otherwise take the A as another hex digit.
  const Case cases[] = {
      {"stray continuation", "a\x80z", "a" + replaced(1) + "z"},
      {"two stray continuations", "\x80\xBF", replaced(2)},
      {"never a lead byte", "\xC0\xC1\xF5\xFE\xFF", replaced(5)},
      {"overlong two-byte NUL", "\xC0\x80", replaced(2)},
      {"overlong three-byte", "\xE0\x80\xAF", replaced(3)},
      {"overlong four-byte", "\xF0\x80\x80\xAF", replaced(4)},
      {"high surrogate", "\xED\xA0\x80", replaced(3)},
      {"low surrogate", "\xED\xBF\xBF", replaced(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", replaced(4)},
      {"truncated at the end", "ok\xE2\x82", "ok" + replaced(1)},
      {"truncated four-byte at the end", "\xF0\x9F\x98", replaced(1)},
      {"lead byte alone at the end", "x\xC3", "x" + replaced(1)},
      {"truncated before ASCII",
       "\xE2\x82"
       "A",
       replaced(1) + "A"},
      {"truncated before a new sequence", "\xE2\xC3\xA9", replaced(1) + "\xC3\xA9"},
      // The worked example of the Unicode standard for maximal subparts.
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + replaced(3) + "b" + replaced(1) + "c" + replaced(2) + "d"},
  };
  // In the last row F1 80 80, E1 80 and C2 are three unfinished sequences, hence three
  // replacements before "b"; the lone 80 then gives one, and 80 BF gives two.
  for (const auto& [name, bytes, expected] : cases) {
    EXPECT_EQ(sanitizeUtf8(bytes), expected) << name;
    EXPECT_FALSE(isValidUtf8(bytes)) << name;
  }
}

}  // namespace
}  // namespace corvane
