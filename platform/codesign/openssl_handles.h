// Owning handles for the OpenSSL objects the code-signature code creates, each released with the
// library's own free function. Pointers that OpenSSL lends out ("get0") are never put in one.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace corvane::platform::openssl {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};

inline void freeCertificateStack(STACK_OF(X509) * stack) {
  sk_X509_pop_free(stack, X509_free);
}
inline void freeOpenSslText(char* text) {
  OPENSSL_free(text);
}
inline void freeOpenSslBytes(unsigned char* bytes) {
  OPENSSL_free(bytes);
}

using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CertificateStack =
    std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertificateStack>>;
using CertificateStore = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using Object = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Text = std::unique_ptr<char, Deleter<char, freeOpenSslText>>;
using Bytes = std::unique_ptr<unsigned char, Deleter<unsigned char, freeOpenSslBytes>>;

// A read-only memory BIO over `data` (which must outlive it).
Bio memoryReader(const void* data, std::size_t size);
// The PEM text of a certificate.
std::string pemOf(X509* certificate);
// The first queued OpenSSL error, for a message; empties the queue.
std::string takeErrorText();

}  // namespace corvane::platform::openssl
