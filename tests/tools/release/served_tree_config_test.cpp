/*
 * Checks the configuration text made from a ServedTree: each of the two rates must land in the
 * location block it belongs to, and text that is not a rate must be refused. One helper fills in a
 * tree that differs only in its rates, and the other cuts a single block out of the result, so a
 * rate written into the wrong block is noticed.
 */
#include "tools/release/served_tree_config.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::release_tool {
namespace {

ServedTree tree(std::string archiveRate, std::string manifestRate) {
  ServedTree served;
  served.root = "/srv/tree";
  served.certificate = "/srv/tls/server.pem";
  served.privateKey = "/srv/tls/server.key";
  served.listen = {"127.0.0.1:47801"};
  served.stateFolder = "/srv/state";
  served.archiveRate = std::move(archiveRate);
  served.manifestRate = std::move(manifestRate);
  return served;
}

// The text of the location block that starts with `opening`.
std::string location(const std::string& config, const std::string& opening) {
  const auto start = config.find(opening);
  // Does not stop the helper by itself, but with no match the substr below throws
  // std::out_of_range, which ends the test.
  EXPECT_NE(start, std::string::npos) << opening;
  // The block ends where a brace closes at the location's own indentation.
  return config.substr(start, config.find("\n    }", start) - start);
}

TEST(ServedTreeConfig, RatesGoToTheirLocations) {
  struct Case {
    std::string archive;
    std::string manifest;
  };
  // The rows with a single rate would expose a swap of the two, and the last row uses different
  // values for the same reason.
  for (const Case& row : {Case{"", ""}, Case{"48k", ""}, Case{"", "200"}, Case{"1M", "64"}}) {
    const std::string config = servedTreeConfig(tree(row.archive, row.manifest));
    const std::string archives = location(config, "location / {");
    const std::string manifests = location(config, "location ^~ /api/desktop/install/v2/mac/ {");
    const auto expectRate = [](const std::string& block, const std::string& rate) {
      // No rate means no directive at all, while "48k" must appear as "limit_rate 48k;".
      if (rate.empty()) {
        EXPECT_EQ(block.find("limit_rate"), std::string::npos) << block;
      } else {
        EXPECT_NE(block.find("limit_rate " + rate + ";"), std::string::npos) << block;
      }
    };
    expectRate(archives, row.archive);
    expectRate(manifests, row.manifest);
  }
}

TEST(ServedTreeConfig, RefusesWhatIsNotARate) {
  // "48k; root /" would end the directive and start another, and "4\n" is a number but for its
  // trailing newline.
  for (const std::string rate : {"fast", "12kb", "-5", "k", "1 2", "48k; root /", "4\n"}) {
    EXPECT_THROW(servedTreeConfig(tree(rate, "")), std::invalid_argument) << rate;
    EXPECT_THROW(servedTreeConfig(tree("", rate)), std::invalid_argument) << rate;
  }
}

}  // namespace
}  // namespace corvane::release_tool
