// What a call ended with, as one comparable text, so that tables of cases can name the expected
// ending of every row in the same words:
//   "ok"                                nothing was thrown
//   the failure's key                   an InstallerFailureError ("failed", "insufficientSpace")
//   "cancelled"                         a CancellationError
//   "url-loading:<code>"                a platform::UrlLoadingError ("url-loading:-1005")
//   "file-system:<errno>:writing"       a FileSystemError of a write (":reading" of a read)
//   "json"                              a JsonDecodingError
//   "launch:<errno>"                    a LaunchError
//   "tool:exited:<status>"              a platform::ToolError of a tool that exited non-zero
//   "tool:signalled:<signal>"           ... or that a signal ended
//   "<domain>:<code>"                   any other platform error
//   "other:<what>"                      any other std::exception
//   "unknown"                           anything else
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace corvane::testing {

std::string outcomeOf(const std::exception_ptr& error);
// Runs `call` and names what it ended with.
std::string outcomeOf(const std::function<void()>& call);

// The errno of the FileSystemError `call` throws, 0 when it returns, -1 for any other error.
int errorNumberOf(const std::function<void()>& call);

// The key the window would show for an attempt's outcome: "ok" for success, an installer
// failure's own key, "failed" for every other error.
std::string windowKeyOf(const std::exception_ptr& error);

// The cause of the last failure line for `key` in `log` (what the product wrote to standard
// error, "Corvane installer: KEY: CAUSE" per line), or "no line for KEY" when there is none.
std::string loggedCause(const std::string& log, const std::string& key);

}  // namespace corvane::testing
