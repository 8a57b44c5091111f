// What a test needs to publish to an S3-compatible object store and install from it, whichever
// store it is (the in-process one of s3_test_server.h, or a real store a test starts), and the
// one way tests run `corvane-release publish` against one: the credentials in the environment,
// never on the command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tools/run_program.h"

namespace corvane::testing {

struct ObjectStoreAccess {
  std::string endpoint;  // https origin of the S3 interface ("https://127.0.0.1:PORT")
  std::string bucket;
  std::string region = "us-east-1";
  std::string accessKeyId;
  std::string secretAccessKey;
  std::filesystem::path trustFile;  // the authority the store's certificate is from
  // Where anonymous clients read the bucket's objects at the root of an origin, as an installer
  // must (a website endpoint, or a server or cache in front that maps the host to the bucket).
  std::string publicOrigin;

  // "s3://BUCKET" or "s3://BUCKET/PREFIX".
  std::string destination(const std::string& prefix = "") const;
};

// Runs `corvane-release publish --tree TREE --to <store's destination> --endpoint ... --ca ...`
// with `extra` flags, the access key and secret in AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY.
ProgramRun publishToStore(const std::string& releaseProgram, const ObjectStoreAccess& store,
                          const std::filesystem::path& tree,
                          const std::vector<std::string>& extra = {},
                          const std::string& prefix = "");

}  // namespace corvane::testing
