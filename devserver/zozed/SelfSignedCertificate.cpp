/*
 * Makes a P-256 key and a self-signed X.509 v3 CA certificate valid for the domain, its
 * subdomains, localhost and 127.0.0.1. It writes both as PEM into a new temporary directory and
 * returns their paths. The OpenSSL objects are owned by unique_ptr with Deleter, so they are freed
 * when any step throws std::runtime_error through fail.
 */
#include "SelfSignedCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

namespace zozed {
namespace {

// Turns an OpenSSL free function into a deleter type, so each unique_ptr alias calls the matching
// free.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void fail(const char* what) {
  throw std::runtime_error(std::string("cannot make the certificate: ") + what);
}

// Issuer and subject are both the certificate itself, as it signs itself. X509_add_ext keeps its
// own copy, so the extension is freed here.
void addExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) fail("extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// The file is closed before the result is checked, so it is closed on failure too. PEM writers
// return 1 on success.
void writeFile(const std::string& path, const std::function<int(FILE*)>& write) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) fail("file");
  const int written = write(file);
  std::fclose(file);
  if (written != 1) fail("write");
}

}  // namespace

CertificateFiles makeSelfSignedCertificate(const std::string& domain) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key");
  Certificate certificate(X509_new());
  // Version numbers are zero-based, so 2 means v3, the version that carries extensions.
  X509_set_version(certificate.get(), 2);
  // The serial lies between 1 and 2^31, never zero or negative.
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(std::rand() & 0x7fffffff) + 1);
  // Starting an hour in the past lets a client whose clock is up to an hour behind still accept
  // it.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 365);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("zozed stand-in"), -1, -1, 0);
  // Using the subject as the issuer makes the certificate self-signed.
  X509_set_issuer_name(certificate.get(), name);
  addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate.get(), NID_subject_alt_name,
               "DNS:" + domain + ",DNS:*." + domain + ",DNS:localhost,IP:127.0.0.1");
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) fail("signature");

  // mkdtemp replaces the XXXXXX with unique characters and creates the directory, making the paths
  // fresh on each call.
  char folder[] = "/tmp/zozed-XXXXXX";
  if (!mkdtemp(folder)) fail("folder");
  CertificateFiles files{std::string(folder) + "/cert.pem", std::string(folder) + "/key.pem"};
  writeFile(files.certificatePath, [&](FILE* file) { return PEM_write_X509(file, certificate.get()); });
  writeFile(files.keyPath, [&](FILE* file) {
    return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

}  // namespace zozed
