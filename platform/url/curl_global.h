// libcurl's process-wide initialisation, done once before the first session. Internal to
// platform/url.
#pragma once

namespace corvane::platform::detail {

// Throws UrlLoadingError when libcurl cannot be initialised.
void ensureCurlInitialized();

}  // namespace corvane::platform::detail
