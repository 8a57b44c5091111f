/*
 * Computes SHA-256 through OpenSSL's EVP interface, over memory or over a descriptor read in
 * pieces of 64 KiB. Both functions drive a local digest object in the same order: construct it,
 * update it as often as needed, then take the hexadecimal text once. A failure in OpenSSL throws,
 * while a failed read returns nothing.
 */
#include "platform/codesign/sha256.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "platform/codesign/openssl_handles.h"

namespace corvane::platform {
namespace {

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("cannot start SHA-256");
    }
  }
  void update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(context_.get(), data, size) != 1) {
      throw std::runtime_error("SHA-256 update failed");
    }
  }
  // Finishes the context, so no update may follow. The high half of each byte comes first: 0xa3
  // becomes "a3", and the 32 bytes give 64 characters.
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
      throw std::runtime_error("SHA-256 final failed");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
      text.push_back(digits[digest[index] >> 4]);
      text.push_back(digits[digest[index] & 0x0f]);
    }
    return text;
  }

 private:
  openssl::DigestContext context_;
};

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

std::optional<std::string> sha256HexOfFile(int fd) {
  Sha256 digest;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // The signal arrived before any byte was read, so trying again skips nothing.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      return digest.hex();
    }
    digest.update(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace corvane::platform
