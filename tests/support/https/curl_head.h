// The response head a server gives to a GET, as the curl tool sees it over HTTP/1.1 with the test
// authority as its only trust: for tests that check what a real server sends.
#pragma once

#include <string>
#include <vector>

#include "tests/support/https/certificate_authority.h"

namespace corvane::testing {

// The head of the final response to a GET of `url` with the extra `headers` ("Name: value").
std::string curlHead(const TestCertificateAuthority& authority, const std::string& url,
                     const std::vector<std::string>& headers = {});

// The value of the field `name` (lower case) in `head`; empty when there is none.
std::string headField(const std::string& head, const std::string& name);

// The validator a client would send in If-Range: a strong ETag, else Last-Modified, else empty.
std::string validatorOf(const std::string& head);

}  // namespace corvane::testing
