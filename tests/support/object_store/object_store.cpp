#include "tests/support/object_store/object_store.h"

#include "tests/support/process/spawned_program.h"

namespace corvane::testing {

std::string ObjectStoreAccess::destination(const std::string& prefix) const {
  return "s3://" + bucket + (prefix.empty() ? "" : "/" + prefix);
}

ProgramRun publishToStore(const std::string& releaseProgram, const ObjectStoreAccess& store,
                          const std::filesystem::path& tree, const std::vector<std::string>& extra,
                          const std::string& prefix) {
  std::vector<std::string> arguments = {
      "publish",      "--tree",   tree.string(), "--to", store.destination(prefix), "--endpoint",
      store.endpoint, "--region", store.region,  "--ca", store.trustFile.string()};
  // The extra flags come after the fixed ones, so they cannot split a fixed flag from its value.
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return runProgram(releaseProgram, arguments,
                    environmentWith({"AWS_ACCESS_KEY_ID=" + store.accessKeyId,
                                     "AWS_SECRET_ACCESS_KEY=" + store.secretAccessKey},
                                    {"AWS_SESSION_TOKEN"}));
}

}  // namespace corvane::testing
