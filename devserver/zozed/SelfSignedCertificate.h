// A certificate and key made at start for the stand-in's HTTPS, valid for the AZI's hosts and loopback.
#pragma once

#include <string>

namespace zozed {

struct CertificateFiles {
  std::string certificatePath;
  std::string keyPath;
};

// Writes a fresh self-signed certificate (a CA of its own, so a client can trust it as given) for the
// domain, its subdomains, localhost and 127.0.0.1 into a new temporary folder. Throws on failure.
CertificateFiles makeSelfSignedCertificate(const std::string& domain);

}  // namespace zozed
