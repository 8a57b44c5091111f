/*
 * Turns the way a call ended into text or a number that a test can compare. The overload taking a
 * callable catches what is thrown and hands it to the overload taking an exception pointer, which
 * rethrows it to sort it by type.
 */
#include "tests/support/outcome/outcome.h"

#include <optional>
#include <string_view>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/process/tool_error.h"
#include "platform/url/url_loading_error.h"

namespace corvane::testing {

std::string outcomeOf(const std::exception_ptr& error) {
  if (!error) {
    return "ok";
  }
  // The first matching handler wins, so specific types stand before PlatformError and
  // std::exception, which would otherwise take those derived from them.
  try {
    std::rethrow_exception(error);
  } catch (const InstallerFailureError& failure) {
    return std::string(failure.failure().localizationKey());
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const platform::UrlLoadingError& urlError) {
    return "url-loading:" + std::to_string(urlError.code());
  } catch (const FileSystemError& fileSystemError) {
    return "file-system:" + std::to_string(fileSystemError.errorNumber()) +
           (fileSystemError.fromWriting() ? ":writing" : ":reading");
  } catch (const JsonDecodingError&) {
    return "json";
  } catch (const LaunchError& launchError) {
    return "launch:" + std::to_string(launchError.errorNumber());
  } catch (const platform::ToolError& toolError) {
    const bool exited = toolError.ending() == platform::ToolError::Ending::exited;
    return std::string(exited ? "tool:exited:" : "tool:signalled:") +
           std::to_string(toolError.value());
  } catch (const PlatformError& platformError) {
    return platformError.domain() + ":" + std::to_string(platformError.code());
  } catch (const std::exception& other) {
    return std::string("other:") + other.what();
  } catch (...) {
    return "unknown";
  }
}

std::string outcomeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    return outcomeOf(std::current_exception());
  }
  return "ok";
}

int errorNumberOf(const std::function<void()>& call) {
  try {
    call();
    return 0;
  } catch (const FileSystemError& error) {
    return error.errorNumber();
  } catch (...) {
    return -1;
  }
}

std::string windowKeyOf(const std::exception_ptr& error) {
  return error ? std::string(failureKeyOf(error)) : "ok";
}

std::string loggedCause(const std::string& log, const std::string& key) {
  // For the key "failed" this is "Corvane installer: failed: ". The closing colon keeps a key from
  // matching a longer one that begins with it.
  const std::string prefix = "Corvane installer: " + key + ": ";
  std::optional<std::string> cause;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // A last line without a newline still counts; start then becomes size + 1 and the loop ends.
    if (end == std::string::npos) {
      end = log.size();
    }
    const std::string_view line(log.data() + start, end - start);
    if (line.substr(0, prefix.size()) == prefix) {
      // Each match replaces the one before, which leaves the last.
      cause = std::string(line.substr(prefix.size()));
    }
    start = end + 1;
  }
  // The optional tells a line with an empty cause from no line at all.
  return cause ? *cause : "no line for " + key;
}

}  // namespace corvane::testing
