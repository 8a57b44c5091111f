/*
 * Checks arithmetic on byte spans written as {offset, length}: joining wanted extents into
 * requests, adding up request lengths, and finding the parts of a wanted span not held yet.
 */
#include "engine/range_update/range_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

using Spans = std::vector<ByteSpan>;

// Extents join only when the gap between them is smaller than the limit: 65545 - 10 = 65535 joins,
// giving one request of 65545 + 5 = 65550 bytes, while 65536 stays two.
TEST(RangePlan, MergesExtentsAcrossGapsUnderTheLimit) {
  const struct {
    const char* name;
    Spans extents;
    Spans requests;
  } cases[] = {
      {"nothing", {}, {}},
      {"one extent", {{10, 5}}, {{10, 5}}},
      {"empty extents ask for nothing", {{10, 0}, {20, -3}}, {}},
      {"sorted first", {{500000, 10}, {0, 10}}, {{0, 10}, {500000, 10}}},
      {"touching", {{0, 10}, {10, 10}}, {{0, 20}}},
      {"overlapping", {{0, 100}, {50, 10}, {90, 30}}, {{0, 120}}},
      {"a gap one byte under the limit", {{0, 10}, {10 + 65535, 5}}, {{0, 65550}}},
      {"a gap of exactly the limit", {{0, 10}, {10 + 65536, 5}}, {{0, 10}, {65546, 5}}},
      {"a chain of small gaps", {{0, 1}, {60000, 1}, {120000, 1}}, {{0, 120001}}},
  };
  for (const auto& [name, extents, requests] : cases) {
    EXPECT_EQ(mergedRequests(extents), requests) << name;
  }
  EXPECT_EQ(requestedBytes({{0, 10}, {100, 5}}), 15);
  EXPECT_EQ(mergedRequests({{0, 10}, {30, 10}}, 10), (Spans{{0, 10}, {30, 10}}));
  EXPECT_EQ(mergedRequests({{0, 10}, {19, 10}}, 10), (Spans{{0, 29}}));
}

// The held spans cover bytes 10 to 19 and 30 to 34, so {5, 30}, which is bytes 5 to 34, lacks 5 to
// 9 and 20 to 29.
TEST(RangePlan, MissingPartsAreWhatTheHeldSpansDoNotCover) {
  const Spans held = {{10, 10}, {30, 5}};
  const struct {
    ByteSpan wanted;
    Spans missing;
  } cases[] = {
      {{0, 5}, {{0, 5}}},
      {{10, 10}, {}},
      {{12, 3}, {}},
      {{5, 30}, {{5, 5}, {20, 10}}},
      {{0, 50}, {{0, 10}, {20, 10}, {35, 15}}},
      {{34, 2}, {{35, 1}}},
      {{40, 1}, {{40, 1}}},
  };
  for (const auto& [wanted, missing] : cases) {
    EXPECT_EQ(missingParts(wanted, held), missing) << wanted.offset << "+" << wanted.length;
  }
  EXPECT_EQ(missingParts({3, 4}, {}), (Spans{{3, 4}}));
}

}  // namespace
}  // namespace corvane
