/*
 * Builds a configuration with both time-outs written out and the caller's trust file; the
 * temporary directory and the connection settings keep their defaults.
 */
#include "platform/url/session_configuration.h"

namespace corvane::platform {

SessionConfiguration SessionConfiguration::ephemeral(const std::filesystem::path& extraTrustFile) {
  SessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = std::chrono::seconds(30);
  configuration.timeoutIntervalForResource = std::chrono::seconds(1200);
  configuration.extraTrustFile = extraTrustFile;
  return configuration;
}

}  // namespace corvane::platform
