#include "platform/log/system_log.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform {
namespace {

TEST(FailureLogLine, IsOneLineOfPrintableText) {
  const struct Case {
    const char* name;
    std::string cause;
    std::string expected;
  } cases[] = {
      {"plain text", "the archive is 12 bytes, 10 expected",
       "the archive is 12 bytes, 10 expected"},
      {"text that is not ASCII", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a tool's message over lines", "first\nsecond\r\n", "first\\x0asecond\\x0d\\x0a"},
      // An entry name that would colour the terminal, ring it, and draw a fake line over the real
      // one.
      {"terminal escapes in a name", "Corvane.app/\x1b[2K\x07\rCorvane installer: ok: installed",
       "Corvane.app/\\x1b[2K\\x07\\x0dCorvane installer: ok: installed"},
      {"NUL, tab and DEL", std::string("a\0b\tc\x7f", 6), "a\\x00b\\x09c\\x7f"},
      {"C1 controls as UTF-8",
       "a\xC2\x9B"
       "31mb\xC2\x85",
       "a\\u009b31mb\\u0085"},
      {"bytes that are no UTF-8",
       "a\x9B"
       "31m\xFF\xC3",
       "a\\x9b31m\\xff\\xc3"},
      {"the escape's own backslash stays", "C:\\x1b", "C:\\x1b"},
  };
  for (const auto& [name, cause, expected] : cases) {
    EXPECT_EQ(failureLogLine("failed", cause), "Corvane installer: failed: " + expected) << name;
    // What is written is written once more unchanged.
    EXPECT_EQ(printableText(failureLogLine("failed", cause)), failureLogLine("failed", cause))
        << name;
  }
}

}  // namespace
}  // namespace corvane::platform
