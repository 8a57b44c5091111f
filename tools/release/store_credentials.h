// The object store's access key and secret for `corvane-release publish`: from a file named on
// the command line, else from the environment, never from the command line itself, where every
// user of the machine could read them.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/url/object_store_request.h"

namespace corvane::release_tool {

// With `file`: its aws_access_key_id, aws_secret_access_key and optional aws_session_token lines
// ("name = value", in its [default] section or before any section, as the shared credentials file
// of S3 clients has them). The file must be readable by its owner alone. Without: the variables
// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and optional AWS_SESSION_TOKEN. Throws ReleaseError,
// naming what is missing and never a value.
platform::ObjectStoreCredentials storeCredentials(const std::optional<std::filesystem::path>& file);

}  // namespace corvane::release_tool
