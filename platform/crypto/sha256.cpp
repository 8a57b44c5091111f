/*
 * Computes SHA-256 through OpenSSL's digest context and turns it into hexadecimal text. The
 * helpers for bytes, descriptors and files each create one Sha256, feed it in order and finish it
 * once, so how the input is split into chunks does not affect the result. An OpenSSL failure
 * becomes a Sha256Error, while read errors keep their own type.
 */
#include "platform/crypto/sha256.h"

#include <openssl/err.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/files/file_reader.h"

namespace corvane::platform {
namespace {

std::string describeOpenSslError(std::string_view operation, unsigned long code) {
  std::string text(operation);
  if (code == 0) {
    return text + ": OpenSSL queued no error";
  }
  std::array<char, 256> buffer{};
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return text + ": " + buffer.data();
}

}  // namespace

// ERR_get_error removes the code it returns, so it is called once here and handed on, since both
// the base class and the description need it.
Sha256Error::Sha256Error(std::string_view operation) : Sha256Error(operation, ERR_get_error()) {}

Sha256Error::Sha256Error(std::string_view operation, unsigned long code)
    : PlatformError(cryptoDomain, static_cast<long>(code), describeOpenSslError(operation, code)) {
  // Drops the remaining errors, which a later failure would otherwise report as its own.
  ERR_clear_error();
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw Sha256Error("cannot start SHA-256");
  }
}

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(context_.get(), data, size) != 1) {
    throw Sha256Error("SHA-256 update failed");
  }
}

std::string Sha256::finishHex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
    throw Sha256Error("SHA-256 final failed");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int index = 0; index < length; ++index) {
    // High four bits first: byte 0xAF gives "a", then "f". The 32 digest bytes thus make 64
    // characters.
    text.push_back(digits[digest[index] >> 4]);
    text.push_back(digits[digest[index] & 0x0f]);
  }
  return text;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finishHex();
}

// The offset is left at the end of the file, so a second call on the same descriptor needs a seek
// first.
std::string sha256HexOfDescriptor(int fd) {
  Sha256 digest;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw FileSystemError(errno, false, "read",
                            std::filesystem::path("/proc/self/fd") / std::to_string(fd));
    }
    if (got == 0) {
      return digest.finishHex();
    }
    digest.update(buffer.data(), static_cast<std::size_t>(got));
  }
}

std::string sha256HexOfFile(const std::filesystem::path& file) {
  FileReader reader(file);
  Sha256 digest;
  std::vector<unsigned char> chunk(1 << 20);
  while (const std::size_t got = reader.read(chunk)) {
    // The last chunk is usually only partly filled; hashing the whole buffer would mix in bytes of
    // the previous one.
    digest.update(chunk.data(), got);
  }
  return digest.finishHex();
}

}  // namespace corvane::platform
