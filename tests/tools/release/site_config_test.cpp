/*
 * Checks the web server site texts generated from a Site value, first by calling the nginx, apache
 * and lighttpd generators directly, then by running the release program as a separate process. The
 * direct tests share one valid baseline from site() and one table of generators, so the same
 * expectation runs against each server. One of them looks for required fragments in the output,
 * the other spoils a single field of the baseline and expects std::invalid_argument. The last test
 * needs a real directory on disk and judges the program by its exit status and printed text.
 */
#include "tools/release/site_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "tests/support/temporary_directory.h"
#include "tests/support/tools/run_program.h"

namespace corvane::release_tool {
namespace {

// Each call returns a fresh valid value, so a test may alter its copy without affecting another.
// The listen field is left at its default, which the tests below expect to come out as port 443.
Site site() {
  return {"/srv/corvane/tree", "releases.example.com", "/etc/ssl/corvane/fullchain.pem",
          "/etc/ssl/corvane/privkey.pem"};
}

using Generator = std::function<std::string(const Site&)>;

// The name serves only to label failures; the generator is what runs.
struct Server {
  const char* name;
  Generator generate;
};

const Server servers[] = {{"nginx", nginxSite}, {"apache", apacheSite}, {"lighttpd", lighttpdSite}};

// What the servers themselves are run with is checked by the server compatibility tests; here,
// what each site must carry, and what no site may be made from.
TEST(SiteConfig, EachSiteCarriesTlsTheTreeAndEveryCachePolicy) {
  for (const auto& server : servers) {
    SCOPED_TRACE(server.name);
    const std::string text = server.generate(site());
    // The fragments are searched for literally, including the one that looks like a regular
    // expression. The paths include their quotes, so an unquoted path fails. A bare 443 could
    // match anywhere, which is why the exact listen forms are checked per server below.
    for (const char* part :
         {"\"/srv/corvane/tree\"", "\"/etc/ssl/corvane/fullchain.pem\"",
          "\"/etc/ssl/corvane/privkey.pem\"", "application/json", "application/zip", "no-cache",
          "public, max-age=31536000, immutable", "/api/desktop/install/v2/mac/",
          "/desktop/releases/", "443", "application/pkcs7-mime", "public, max-age=300",
          "[.]statements/[0-9a-f]{64}$"}) {
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
  }
  const std::string nginx = nginxSite(site());
  EXPECT_NE(nginx.find("gzip off;"), std::string::npos);
  // A listen value with only a port must also cover the IPv6 wildcard address.
  EXPECT_NE(nginx.find("listen [::]:443 ssl http2;"), std::string::npos);
  // nginx accepts master_process and user only at the top level of its configuration, so a site
  // holding either could not be included inside an http block.
  EXPECT_EQ(nginx.find("master_process"), std::string::npos);
  EXPECT_EQ(nginx.find("user "), std::string::npos);
  EXPECT_NE(apacheSite(site()).find("<VirtualHost *:443>"), std::string::npos);
  EXPECT_NE(lighttpdSite(site()).find("$SERVER[\"socket\"] == \":443\""), std::string::npos);

  // An explicit address must replace the wildcard in all three formats, and nginx must then drop
  // its IPv6 wildcard line too.
  Site local = site();
  local.listen = "127.0.0.1:8443";
  EXPECT_NE(nginxSite(local).find("listen 127.0.0.1:8443 ssl http2;"), std::string::npos);
  EXPECT_EQ(nginxSite(local).find("[::]"), std::string::npos);
  EXPECT_NE(apacheSite(local).find("<VirtualHost 127.0.0.1:8443>"), std::string::npos);
  EXPECT_NE(lighttpdSite(local).find("== \"127.0.0.1:8443\""), std::string::npos);
}

TEST(SiteConfig, RefusesWhatAConfigurationCannotCarry) {
  const std::function<void(Site&)> wrong[] = {
      [](Site& s) { s.serverName = ""; },
      [](Site& s) { s.serverName = "example.com; include /etc/passwd"; },
      [](Site& s) { s.serverName = "-example.com"; },
      [](Site& s) { s.tree = "relative/tree"; },
      [](Site& s) { s.tree = "/srv/tree\"; root /"; },
      [](Site& s) { s.certificate = "/etc/ssl/line\nbreak.pem"; },
      [](Site& s) { s.privateKey = "/etc/ssl/$key.pem"; },
      [](Site& s) { s.listen = "0"; },
      [](Site& s) { s.listen = "65536"; },
      [](Site& s) { s.listen = "443;"; },
      [](Site& s) { s.listen = ":443"; },
      [](Site& s) { s.listen = "127.0.0.1:"; },
      [](Site& s) { s.listen = "host name:443"; },
  };
  for (const auto& server : servers) {
    for (std::size_t index = 0; index < std::size(wrong); ++index) {
      // Start again from the baseline each time, or an earlier fault would make every later case
      // throw.
      Site changed = site();
      wrong[index](changed);
      EXPECT_THROW(server.generate(changed), std::invalid_argument)
          << server.name << " case " << index;
    }
  }
}

TEST(SiteConfig, TheToolPrintsEachSite) {
  testing::TemporaryDirectory folder;
  const std::string tree = (folder / "tree").string();
  // The tree has to exist: the run further down with a missing one expects status 1.
  std::filesystem::create_directory(tree);
  for (const auto& [command, expected] :
       {std::pair{"nginx-site", "server {"}, std::pair{"apache-site", "<VirtualHost *:443>"},
        std::pair{"lighttpd-site", "mod_openssl"}}) {
    // The test creates no certificate or key file at these paths, yet expects success.
    const auto run = testing::runProgram(
        CORVANE_RELEASE_PROGRAM, {command, "--tree", tree, "--server-name", "releases.example.com",
                                  "--cert", "/etc/ssl/a.pem", "--key", "/etc/ssl/a.key"});
    EXPECT_EQ(run.status, 0) << command << run.error;
    EXPECT_NE(run.output.find(expected), std::string::npos) << command << run.output;
    EXPECT_NE(run.output.find("\"" + tree + "\""), std::string::npos) << run.output;
  }
  // The tree checked here, served from another path on the server.
  const auto rooted = testing::runProgram(
      CORVANE_RELEASE_PROGRAM,
      {"nginx-site", "--tree", tree, "--root", "/srv/corvane/tree", "--server-name",
       "releases.example.com", "--cert", "/etc/ssl/a.pem", "--key", "/etc/ssl/a.key"});
  EXPECT_EQ(rooted.status, 0) << rooted.error;
  EXPECT_NE(rooted.output.find("root \"/srv/corvane/tree\";"), std::string::npos) << rooted.output;
  // The local path must not appear at all once --root gives the path on the server.
  EXPECT_EQ(rooted.output.find(tree), std::string::npos) << rooted.output;
  const auto relative = testing::runProgram(
      CORVANE_RELEASE_PROGRAM, {"nginx-site", "--tree", tree, "--root", "srv/tree", "--server-name",
                                "a.example", "--cert", "/a", "--key", "/b"});
  // A relative --root counts as a command line error, status 2, while a missing tree below is a
  // failure of the run, status 1.
  EXPECT_EQ(relative.status, 2) << relative.error;
  const auto missing = testing::runProgram(
      CORVANE_RELEASE_PROGRAM, {"nginx-site", "--tree", (folder / "none").string(), "--server-name",
                                "a.example", "--cert", "/a", "--key", "/b"});
  EXPECT_EQ(missing.status, 1);
  // Leaves out --cert and --key.
  const auto usage = testing::runProgram(CORVANE_RELEASE_PROGRAM,
                                         {"nginx-site", "--tree", tree, "--server-name", "a"});
  EXPECT_EQ(usage.status, 2);
  const auto help = testing::runProgram(CORVANE_RELEASE_PROGRAM, {"--help"});
  EXPECT_NE(help.output.find("serve: for local use only"), std::string::npos) << help.output;
}

}  // namespace
}  // namespace corvane::release_tool
