// SHA-256 fed in pieces, and the digest of bytes or of a file, as lower-case hexadecimal.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/errors.h"

namespace corvane::platform {

inline constexpr std::string_view cryptoDomain = "crypto";

// OpenSSL could not start, feed or finish a digest (in practice: out of memory). `code()` is
// OpenSSL's error code (0 when it queued none); the description names the operation and
// OpenSSL's text.
class Sha256Error : public PlatformError {
 public:
  // Takes OpenSSL's oldest queued error, clearing the queue.
  explicit Sha256Error(std::string_view operation);

 private:
  Sha256Error(std::string_view operation, unsigned long code);
};

class Sha256 {
 public:
  // Throws Sha256Error, as do the other members.
  Sha256();

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Ends the digest; the object takes no more bytes after it.
  std::string finishHex();

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

std::string sha256Hex(std::string_view bytes);
// Reads `fd` from its current offset to the end. Throws FileSystemError (the errno; the path is
// the descriptor's, /proc/self/fd/N) when a read fails.
std::string sha256HexOfDescriptor(int fd);
// Reads the file in chunks. Throws FileSystemError when it cannot be opened or read.
std::string sha256HexOfFile(const std::filesystem::path& file);

}  // namespace corvane::platform
