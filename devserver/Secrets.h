// Random identifiers and tokens, and salted password hashes, all from OpenSSL.
#pragma once

#include <string>

namespace devserver::secrets {

// Letters and digits only, so a legacy token can never contain the revocable marker.
std::string randomAlphanumeric(std::size_t length);
std::string newObjectId();
std::string newLegacyToken();
std::string newRevocableToken();

std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& password, const std::string& stored);

}  // namespace devserver::secrets
