// Runs the stand-in for the Zozed AZI on https://127.0.0.1 until the process is stopped.
#include <openssl/rand.h>

#include <charconv>
#include <iostream>
#include <optional>
#include <string>

#include "SelfSignedCertificate.h"
#include "ZozedServer.h"

namespace {

// Bad arguments exit with 2; certificate, TLS and bind failures exit with 1.
constexpr int kUsageError = 2;

void printUsage() {
  std::cerr
      << "usage: zozed [--port N] [--admin-token TOKEN] [--domain DOMAIN]\n"
         "  --port N             port on 127.0.0.1, 0 picks a free one (default 8443)\n"
         "  --admin-token TOKEN  X-Admin-Token of the /__admin/ routes (default: made at start, printed)\n"
         "  --domain DOMAIN      the AZI's base domain the certificate names (default plazakit.net)\n";
}

// Turns 16 random bytes into 32 lowercase hex characters, high nibble first: byte 0xa5 gives "a"
// then "5".
std::string randomToken() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 15]);
  }
  return token;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8443;
  std::string adminToken;
  std::string domain = "plazakit.net";
  // Options are read as name-value pairs, so every option needs a value; a trailing name without
  // one prints the usage and exits.
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      printUsage();
      return kUsageError;
    }
    const std::string value = argv[++i];
    if (name == "--port") {
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      // The whole value must parse and lie in range: "80x" stops before the end, and "70000" fails
      // the range check.
      if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
        std::cerr << "zozed: --port must be a number from 0 to 65535\n";
        return kUsageError;
      }
    } else if (name == "--admin-token") {
      adminToken = value;
    } else if (name == "--domain") {
      domain = value;
    } else {
      std::cerr << "zozed: unknown option " << name << "\n";
      printUsage();
      return kUsageError;
    }
  }
  // Without --admin-token a random token is made; it is printed below, so a client can send it.
  if (adminToken.empty()) adminToken = randomToken();
  zozed::CertificateFiles files;
  try {
    files = zozed::makeSelfSignedCertificate(domain);
  } catch (const std::exception& error) {
    std::cerr << "zozed: " << error.what() << "\n";
    return 1;
  }
  zozed::ZozedServer server({files.certificatePath, files.keyPath, adminToken});
  if (!server.isValid()) {
    std::cerr << "zozed: cannot set up TLS\n";
    return 1;
  }
  const int bound = server.bind(port);
  if (bound < 0) {
    std::cerr << "zozed: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // std::endl flushes, so the port, certificate path and token are visible on standard output
  // before run blocks.
  std::cout << "listening on https://127.0.0.1:" << bound << "\n"
            << "certificate: " << files.certificatePath << "\n"
            << "admin token: " << adminToken << std::endl;
  // run serves until the server is stopped; its result sets the exit code.
  return server.run() ? 0 : 1;
}
