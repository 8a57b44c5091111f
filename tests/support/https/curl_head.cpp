/*
 * Runs curl against a test server and picks fields out of the head it prints. The body goes to
 * /dev/null while the head goes to standard output, which curlHead returns for headField and
 * validatorOf to search.
 */
#include "tests/support/https/curl_head.h"

#include <cctype>

#include "platform/process/process_runner.h"

namespace corvane::testing {

std::string curlHead(const TestCertificateAuthority& authority, const std::string& url,
                     const std::vector<std::string>& headers) {
  std::vector<std::string> arguments = {
      "--silent",  "--show-error",  "--cacert", authority.certificateFile().string(),
      "--http1.1", "--dump-header", "-",        "--output",
      "/dev/null"};
  for (const std::string& header : headers) {
    arguments.insert(arguments.end(), {"--header", header});
  }
  arguments.push_back(url);
  return platform::runTool("/usr/bin/curl", arguments, true);
}

std::string headField(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The leading newline ties the match to the start of a line. Lowercasing keeps positions, so the
  // value is cut from `head` with its case intact.
  const auto at = lower.find("\n" + name + ": ");
  if (at == std::string::npos) {
    return "";
  }
  // Skips the newline, the name, the colon and the space.
  const auto start = at + name.size() + 3;
  return head.substr(start, head.find('\r', start) - start);
}

std::string validatorOf(const std::string& head) {
  const std::string etag = headField(head, "etag");
  if (!etag.empty() && etag.rfind("W/", 0) != 0) {
    return etag;
  }
  return headField(head, "last-modified");
}

}  // namespace corvane::testing
