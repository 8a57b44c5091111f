// Opens a web address with the user's default handler for web pages.
#pragma once

#include <functional>

#include "foundation/url.h"

namespace corvane::platform {

// Returns whether the handler could be started.
using UrlOpener = std::function<bool(const Url&)>;
bool openURL(const Url& url);

}  // namespace corvane::platform
