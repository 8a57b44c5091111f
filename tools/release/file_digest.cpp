/*
 * Hashes a file with OpenSSL's EVP interface and returns the digest as hexadecimal text. The file
 * goes through one fixed buffer, so memory use does not grow with its size. The descriptor and the
 * digest context are owned by local objects and are released on every throw.
 */
#include "tools/release/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "foundation/errors.h"
#include "platform/files/unique_fd.h"

namespace corvane::release_tool {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

void require(int status, const char* what) {
  // The EVP calls used here return 1 for success.
  if (status != 1) {
    throw std::runtime_error(std::string("SHA-256: ") + what + " failed");
  }
}

}  // namespace

std::string sha256OfFile(const std::filesystem::path& file) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    throw FileSystemError(errno, false, "open", file);
  }
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context) {
    throw std::runtime_error("SHA-256: out of memory");
  }
  require(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr), "init");
  // 1 << 20 is 1,048,576 bytes, so a file of 2.5 MiB takes at least three reads that return data.
  std::vector<unsigned char> chunk(1 << 20);
  for (;;) {
    const ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileSystemError(errno, false, "read", file);
    }
    // Zero means end of file. An empty file gets here without an update and yields the digest of
    // no bytes.
    if (count == 0) {
      break;
    }
    require(EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(count)), "update");
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(context.get(), digest.data(), &length), "final");
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    std::array<char, 3> pair{};
    // Two digits and the terminating null fill the three characters; the zero padding turns byte
    // 10 into "0a", so 32 digest bytes give 64 characters.
    std::snprintf(pair.data(), pair.size(), "%02x", digest[i]);
    hex += pair.data();
  }
  return hex;
}

}  // namespace corvane::release_tool
