// libFuzzer target: the release statement on arbitrary bytes, both as the signed DER the origin
// serves (verified under a fixed anchor, whose PKI made the signed seed) and as the JSON content.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "platform/codesign/code_signature_error.h"
#include "platform/codesign/signed_statement.h"
#include "release/release_statement.h"

namespace {

constexpr std::string_view anchorPem = R"(-----BEGIN CERTIFICATE-----
MIIB6TCCAY+gAwIBAgIQN2/kJL/CZ8ZVduK86TrOkDAKBggqhkjOPQQDAjBEMRww
GgYDVQQKDBNDb3J2YW5lIERldmVsb3BtZW50MSQwIgYDVQQDDBtDb3J2YW5lIERl
dmVsb3BtZW50IFJvb3QgQ0EwHhcNMjYxMjE4MjIxNzE4WhcNNDYxMjEzMjMxNzE4
WjBEMRwwGgYDVQQKDBNDb3J2YW5lIERldmVsb3BtZW50MSQwIgYDVQQDDBtDb3J2
YW5lIERldmVsb3BtZW50IFJvb3QgQ0EwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC
AAQSg4/44itsMPQXMeqGQ9Qi9iZdRCPH9R9e6TClJN5LwrwGmaXXhzmUt427oR9M
pcWHSFTsa5hu4GTb0WSdGmK8o2MwYTAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB
/wQEAwIBBjAdBgNVHQ4EFgQUPMnSvqRqU7lT2lgu/YF3Om6rta8wHwYDVR0jBBgw
FoAUPMnSvqRqU7lT2lgu/YF3Om6rta8wCgYIKoZIzj0EAwIDSAAwRQIgWiKFslwV
1hRdkG9ITJViAuCTTEOQU6X891qMHEs0JWACIQCTOsP1DNtzJUboNPVIA3sdDHN6
BrQYz7fgGAGo0BYw7w==
-----END CERTIFICATE-----
)";

void decodeContent(std::string_view content) {
  using corvane::ReleaseStatement;
  ReleaseStatement statement;
  try {
    statement = ReleaseStatement::decode(content);
  } catch (const corvane::StatementFormatError&) {
    return;
  }
  // What decodes is well formed, and writing it out and reading it back changes nothing.
  if (statement.manifestSha256.size() != 64 || statement.expires <= statement.issued) {
    __builtin_trap();
  }
  if (ReleaseStatement::decode(statement.encode()) != statement) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  decodeContent(bytes);
  try {
    decodeContent(corvane::platform::verifySignedStatement(bytes, anchorPem).content);
  } catch (const corvane::platform::CodeSignatureError&) {
  }
  return 0;
}
