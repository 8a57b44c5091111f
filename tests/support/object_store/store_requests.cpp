/*
 * Sends signed S3 PUTs by running curl and reads back the HTTP status alone. Both public functions
 * go through signedPut(), which writes the body to a scratch file, has curl sign and upload it,
 * and drops the response body. createSignedBucket() leaves the status for its caller to judge,
 * while putSignedObject() throws on anything but 200.
 */
#include "tests/support/object_store/store_requests.h"

#include <stdexcept>
#include <vector>

#include "platform/crypto/sha256.h"
#include "tests/support/object_store/store_files.h"
#include "tests/support/tools/run_program.h"

namespace corvane::testing {
namespace {

// curl's status line ("%{http_code}"), or 0.
int signedPut(const ObjectStoreAccess& store, const std::string& path, const std::string& body,
              const std::filesystem::path& scratch, const std::vector<std::string>& headers) {
  // The scratch file is overwritten by each call, so calls that share one must not overlap.
  writeStoreFile(scratch, body);
  // -T makes the request a PUT of the scratch file. The hash is taken from `body`, so the file
  // must still hold the same bytes when curl reads it.
  std::vector<std::string> arguments = {"-sS",
                                        "-o",
                                        "/dev/null",
                                        "-w",
                                        "%{http_code}",
                                        "--cacert",
                                        store.trustFile.string(),
                                        "--user",
                                        store.accessKeyId + ":" + store.secretAccessKey,
                                        "--aws-sigv4",
                                        "aws:amz:" + store.region + ":s3",
                                        "-H",
                                        "x-amz-content-sha256: " + platform::sha256Hex(body),
                                        "-T",
                                        scratch.string()};
  for (const std::string& header : headers) {
    arguments.push_back("-H");
    arguments.push_back(header);
  }
  arguments.push_back(store.endpoint + path);
  const ProgramRun run = runProgram("/usr/bin/curl", arguments);
  try {
    // Without --fail curl exits with 0 on an HTTP error, so a 403 is returned as 403; a refused
    // connection gives a non-zero exit and thus 0.
    return run.status == 0 ? std::stoi(run.output) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

int createSignedBucket(const ObjectStoreAccess& store, const std::filesystem::path& scratch) {
  return signedPut(store, "/" + store.bucket, "", scratch, {});
}

void putSignedObject(const ObjectStoreAccess& store, const std::string& key,
                     const std::string& body, const std::filesystem::path& scratch) {
  // The key goes into the URL as it is, so it must need no escaping.
  const int status =
      signedPut(store, "/" + store.bucket + "/" + key, body, scratch, {"x-amz-acl: public-read"});
  if (status != 200) {
    throw std::runtime_error("PUT of " + key + " to the store was answered with " +
                             std::to_string(status));
  }
}

}  // namespace corvane::testing
