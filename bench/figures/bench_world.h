// What the figures share, made once per benchmark run and only when a figure needs it: the
// scratch folder, a TLS authority and the server's certificate, the build's programs, and the
// three signed releases, each served by its own nginx. A smoke run makes one small release and
// serves it for every size.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "bench/support/figure_line.h"
#include "bench/support/nginx_server.h"
#include "bench/support/release_fixture.h"
#include "bench/support/scratch_folder.h"
#include "tests/support/https/certificate_authority.h"

namespace corvane::bench {

enum class ReleaseSize { mebibytes128, mebibytes512, gibibyte1 };

class BenchWorld {
 public:
  explicit BenchWorld(RunShape shape);
  ~BenchWorld();

  const RunShape& shape() const { return shape_; }

  const BuildTools& tools() const { return tools_; }
  const std::filesystem::path& trustFile() const { return authority_.certificateFile(); }

  // The release of that size, published and served (made at the first call); in a smoke run,
  // the one 16 MiB release whatever the size.
  const PublishedTree& release(ReleaseSize size);
  const NginxServer& server(ReleaseSize size);

  // The two releases of the update figure, in one tree served by its own nginx (made at the
  // first call): 300 files, 200 MiB, 2.0.0 changing 5 % of them and adding 2; in a smoke run,
  // 200 files and 16 MiB.
  const PublishedPair& updatePair();
  const NginxServer& updateServer();

  // An empty folder `name` below the scratch folder, emptied again at each call.
  std::filesystem::path freshFolder(const std::string& name) const;

 private:
  struct Served {
    PublishedTree tree;
    std::unique_ptr<NginxServer> server;
  };
  Served& served(ReleaseSize size);

  RunShape shape_;
  ScratchFolder scratch_;
  testing::TestCertificateAuthority authority_;
  testing::ServerCredentials credentials_;
  BuildTools tools_;
  std::map<ReleaseSize, Served> releases_;  // last: the servers stop before the files go
  std::optional<PublishedPair> updatePair_;
  std::unique_ptr<NginxServer> updateServer_;  // after the pair: it stops before the files go
};

}  // namespace corvane::bench
