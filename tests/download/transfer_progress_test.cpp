// How the transfer turns byte counts into `downloading` reports: the percent, the throttle and the
// smoothed speed, on an injected clock.
#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <vector>

#include "download/transfer.h"
#include "platform/url/url_session.h"

namespace corvane {
namespace {

class TransferProgressTest : public ::testing::Test {
 protected:
  std::unique_ptr<DownloadSessionTransfer> makeTransfer(std::int64_t maximumBytes) {
    return std::make_unique<DownloadSessionTransfer>(
        *Url::parse("https://127.0.0.1:1/file"), "/nonexistent/file", maximumBytes, false,
        [this](const InstallerProgress& progress) { reports.push_back(progress); },
        [this] { return now; });
  }
  // One data event at `time` seconds after the transfer was made.
  void write(DownloadSessionTransfer& transfer, double time, std::int64_t bytes, std::int64_t total,
             std::int64_t expected) {
    now = start + time;
    transfer.didWriteData(*task, bytes, total, expected);
  }

  const double start = 1000.0;
  double now = start;
  std::vector<InstallerProgress> reports;
  // A task that never starts: the events only need something to name.
  platform::UrlSession session{platform::SessionConfiguration::ephemeral({}), nullptr};
  std::shared_ptr<platform::DownloadTask> task =
      session.downloadTask(platform::UrlRequest(*Url::parse("https://127.0.0.1:1/file")));
};

TEST_F(TransferProgressTest, FirstEventAlwaysReportsAndHasNoSpeedBeforeHalfASecond) {
  auto transfer = makeTransfer(100000);
  write(*transfer, 0.1, 1000, 1000, 100000);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], InstallerProgress::downloading(1, std::nullopt));
}

TEST_F(TransferProgressTest, FirstEventAfterHalfASecondCarriesTheFirstSample) {
  auto transfer = makeTransfer(100000);
  write(*transfer, 0.5, 1000, 1000, 100000);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], InstallerProgress::downloading(1, 2000.0));
}

TEST_F(TransferProgressTest, SampleWaitsForHalfASecondAndCountsEveryChunkSinceTheLast) {
  auto transfer = makeTransfer(100000);
  write(*transfer, 0.3, 1000, 1000, 100000);  // too soon: no sample
  write(*transfer, 0.6, 2000, 3000, 100000);  // both chunks over 0.6 s
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], InstallerProgress::downloading(1, std::nullopt));
  ASSERT_TRUE(reports[1].bytesPerSecond);
  EXPECT_NEAR(*reports[1].bytesPerSecond, 3000 / 0.6, 1e-6);
  EXPECT_EQ(reports[1].percent, 3);
}

TEST_F(TransferProgressTest, SpeedIsSmoothedWithSixTenthsOfTheNewSample) {
  auto transfer = makeTransfer(100000);
  write(*transfer, 0.5, 500, 500, 100000);    // 1000 bytes per second
  write(*transfer, 1.0, 1000, 1500, 100000);  // 2000 bytes per second
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_DOUBLE_EQ(*reports[0].bytesPerSecond, 1000.0);
  EXPECT_DOUBLE_EQ(*reports[1].bytesPerSecond, 1600.0);
}

TEST_F(TransferProgressTest, UnchangedPercentIsRepeatedOnlyWithASpeedAndAfterHalfASecond) {
  auto transfer = makeTransfer(1000000000);
  write(*transfer, 0.5, 500, 500, 1000000000);  // reported: the first event
  write(*transfer, 0.7, 100, 600, 1000000000);  // same percent, 0.2 s later: quiet
  write(*transfer, 1.0, 100, 700, 1000000000);  // same percent, 0.5 s later: repeated
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].percent, 0);
  EXPECT_DOUBLE_EQ(*reports[1].bytesPerSecond, 0.6 * (200 / 0.5) + 0.4 * 1000);
}

TEST_F(TransferProgressTest, WithoutASampleAnUnchangedPercentIsNeverRepeated) {
  auto transfer = makeTransfer(100000);
  // Events that bring no new bytes (as when a resumed task reports what it found on disk).
  write(*transfer, 0.1, 0, 500, 100000);
  // Still nothing new, however long it takes: no sample, so no repeat.
  write(*transfer, 10, 0, 500, 100000);
  write(*transfer, 100, 0, 500, 100000);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(TransferProgressTest, NoReportWithoutACallback) {
  DownloadSessionTransfer silent(*Url::parse("https://127.0.0.1:1/file"), "/nonexistent", 100,
                                 false, nullptr, [this] { return now; });
  EXPECT_NO_THROW(silent.didWriteData(*task, 10, 10, 100));
}

struct PercentCase {
  const char* name;
  std::int64_t written;
  std::int64_t expected;
  std::int64_t maximum;
  std::int64_t percent;
  friend void PrintTo(const PercentCase& row, std::ostream* out) { *out << row.name; }
};

class TransferPercentTest : public TransferProgressTest,
                            public ::testing::WithParamInterface<PercentCase> {};

TEST_P(TransferPercentTest, PercentOfTheExpectedOrElseTheLimit) {
  const PercentCase& row = GetParam();
  auto transfer = makeTransfer(row.maximum);
  write(*transfer, 0.1, row.written, row.written, row.expected);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].percent, row.percent);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferPercentTest,
                         ::testing::Values(PercentCase{"half", 50, 100, 1000, 50},
                                           PercentCase{"truncated", 999, 1000, 1000, 99},
                                           PercentCase{"third", 1, 3, 1000, 33},
                                           PercentCase{"clampedAtHundred", 150, 100, 1000, 100},
                                           PercentCase{"noExpectedLength", 250, 0, 1000, 25},
                                           PercentCase{"negativeExpectedLength", 250, -1, 1000, 25},
                                           PercentCase{"bothMissing", 0, -1, 0, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace corvane
