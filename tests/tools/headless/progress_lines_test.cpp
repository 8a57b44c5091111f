/*
 * Checks the text lines that report an installation's progress and result, first as plain
 * conversions and then as written by ProgressLines to a stream. The writer takes an attempt number
 * with each call: an attempt has to be begun before its progress counts, and once ended it writes
 * nothing more. The threaded test writes to memory and splits the text afterwards to check count,
 * shape and order.
 */
#include "tools/headless/progress_lines.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/url/url_loading_error.h"

namespace corvane::headless {
namespace {

TEST(ProgressLines, OneLinePerValue) {
  // The second number appears only after a percentage, so 1024.0 on its own is dropped. It is
  // printed with one decimal: 0.25 is an exact tie in binary and rounds to the even digit, giving
  // 0.2.
  const std::pair<InstallerProgress, std::string> cases[] = {
      {InstallerProgress::checking(), "checking"},
      {InstallerProgress::downloading(), "downloading"},
      {InstallerProgress::downloading(std::nullopt, 1024.0), "downloading"},
      {InstallerProgress::downloading(42), "downloading 42"},
      {InstallerProgress::downloading(42, 3500000.0), "downloading 42 3500000.0"},
      {InstallerProgress::downloading(100, 0.25), "downloading 100 0.2"},
      {InstallerProgress::verifying(), "verifying"},
      {InstallerProgress::installing(), "installing"},
  };
  for (const auto& [progress, line] : cases) {
    EXPECT_EQ(progressLine(progress), line);
  }
}

TEST(ProgressLines, ResultNamesTheKeyTheWindowWouldShow) {
  // A null pointer stands for success. An installer failure prints its key without the message,
  // other errors print a kind and mostly their message, and a line feed inside a message becomes a
  // space so the result stays one line.
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {nullptr, "result ok"},
      {std::make_exception_ptr(
           InstallerFailureError(InstallerFailure::closeApp, "refused by the test")),
       "result closeApp"},
      {std::make_exception_ptr(
           InstallerFailureError(InstallerFailure::permissionDenied, "refused by the test")),
       "result permissionDenied"},
      {std::make_exception_ptr(
           platform::UrlLoadingError(platform::UrlErrorCode::timedOut, "timed out")),
       "result failed url-loading: timed out"},
      {std::make_exception_ptr(CancellationError()), "result failed cancelled"},
      {std::make_exception_ptr(JsonDecodingError("line 1\nline 2")),
       "result failed json-decoding: line 1 line 2"},
  };
  for (const auto& [error, line] : cases) {
    EXPECT_EQ(resultLine(error), line);
  }
}

// Lines written from many threads at once arrive whole, and nothing of an attempt that has ended
// is written after its result.
TEST(ProgressLines, WholeLinesFromManyThreadsAndNothingAfterTheResult) {
  char* buffer = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  {
    // The inner scope destroys the writer before its stream is closed.
    ProgressLines lines(out);
    lines.beginAttempt(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&lines] {
        for (int percent = 0; percent <= 100; ++percent) {
          lines.progress(1, InstallerProgress::downloading(percent, 1000.0 * percent));
        }
      });
    }
    for (auto& thread : threads) {
      // Joining first matters: progress arriving after endAttempt is dropped, which would make the
      // count below vary.
      thread.join();
    }
    lines.endAttempt(1, resultLine(nullptr));
    lines.progress(1, InstallerProgress::installing());  // late: dropped
    lines.beginAttempt(2);
    lines.progress(1, InstallerProgress::verifying());  // of the previous attempt: dropped
    lines.progress(2, InstallerProgress::checking());
  }
  // buffer and size are final only after the stream is flushed or closed, and the buffer is then
  // the caller's to free.
  std::fclose(out);
  const std::string text(buffer, size);
  std::free(buffer);

  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated line";
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Four threads with 101 percentages each give 404 lines; the result and the second attempt's
  // line make 406.
  ASSERT_EQ(lines.size(), 4u * 101 + 2);
  for (std::size_t i = 0; i < 4 * 101; ++i) {
    EXPECT_EQ(lines[i].rfind("downloading ", 0), 0u) << lines[i];
    // A whole line such as "downloading 5 5000.0" has exactly two spaces; a mixed one would
    // usually not.
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ' '), 2) << lines[i];
  }
  EXPECT_EQ(lines[4 * 101], "result ok");
  EXPECT_EQ(lines[4 * 101 + 1], "checking");
}

}  // namespace
}  // namespace corvane::headless
