/*
 * Turns memory into a BIO that OpenSSL can read, and turns a certificate or the queued OpenSSL
 * errors into a string.
 */
#include "platform/codesign/openssl_handles.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <stdexcept>

namespace corvane::platform::openssl {

Bio memoryReader(const void* data, std::size_t size) {
  // BIO_new_mem_buf takes its length as an int, and a negative one would make it measure the data
  // with strlen.
  if (size > static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("too large for a memory BIO");
  }
  Bio bio(BIO_new_mem_buf(data, static_cast<int>(size)));
  if (!bio) {
    throw std::bad_alloc();
  }
  return bio;
}

std::string pemOf(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
    throw std::runtime_error("cannot write a certificate as PEM");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The BIO owns these bytes, so they are copied before it is freed on return.
  return std::string(data, static_cast<std::size_t>(length));
}

std::string takeErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown OpenSSL error";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace corvane::platform::openssl
