// What the figures share, made once per benchmark run and only when a figure needs it: the
// scratch folder, a TLS authority and the server's certificate, the build's programs, and the
// three signed releases, each served by its own nginx.
#pragma once

#include <filesystem>
#include <map>
#include <memory>

#include "bench/support/nginx_server.h"
#include "bench/support/release_fixture.h"
#include "bench/support/scratch_folder.h"
#include "tests/support/https/certificate_authority.h"

namespace corvane::bench {

enum class ReleaseSize { mebibytes128, mebibytes512, gibibyte1 };

class BenchWorld {
 public:
  BenchWorld();
  ~BenchWorld();

  const BuildTools& tools() const { return tools_; }
  const std::filesystem::path& trustFile() const { return authority_.certificateFile(); }

  // The release of that size, published and served (made at the first call).
  const PublishedTree& release(ReleaseSize size);
  const NginxServer& server(ReleaseSize size);

  // An empty folder `name` below the scratch folder, emptied again at each call.
  std::filesystem::path freshFolder(const std::string& name) const;

 private:
  struct Served {
    PublishedTree tree;
    std::unique_ptr<NginxServer> server;
  };
  Served& served(ReleaseSize size);

  ScratchFolder scratch_;
  testing::TestCertificateAuthority authority_;
  testing::ServerCredentials credentials_;
  BuildTools tools_;
  std::map<ReleaseSize, Served> releases_;  // last: the servers stop before the files go
};

}  // namespace corvane::bench
