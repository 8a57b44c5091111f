#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/cancellation.h"
#include "foundation/failure.h"
#include "platform/files/file_reader.h"

namespace corvane {
namespace {

constexpr std::size_t chunkBytes = 1024 * 1024;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string lowerCase(std::string text) {
  for (char& character : text) {
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  return text;
}

std::string hexadecimal(const unsigned char* bytes, unsigned int length) {
  constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int index = 0; index < length; ++index) {
    text.push_back(digits[bytes[index] >> 4]);
    text.push_back(digits[bytes[index] & 0x0f]);
  }
  return text;
}

}  // namespace

void MacInstaller::verifyArchive(const std::filesystem::path& archive,
                                 const InstallerManifest& manifest, std::stop_token cancellation) {
  // A file of the wrong length is refused before a byte of it is read.
  const auto size = platform::fileSize(archive);
  if (!size || *size != manifest.sizeBytes) {
    throwFailure(InstallerFailure::failed);
  }

  platform::FileReader reader(archive);  // closed on every way out
  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throwFailure(InstallerFailure::failed);
  }
  // The archive may be a gibibyte: only one chunk is ever in memory.
  std::vector<unsigned char> chunk(chunkBytes);
  for (;;) {
    const std::size_t got = reader.read(chunk);
    if (got == 0) {
      break;
    }
    checkCancellation(cancellation);
    if (EVP_DigestUpdate(context.get(), chunk.data(), got) != 1) {
      throwFailure(InstallerFailure::failed);
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    throwFailure(InstallerFailure::failed);
  }
  if (hexadecimal(digest.data(), length) != lowerCase(manifest.sha256)) {
    throwFailure(InstallerFailure::failed);
  }
}

}  // namespace corvane
