#pragma once

#include <string_view>

// Facts about the client that several classes put into labels, headers and messages.

// The client's version, as sent to the backend and written into error lines.
inline constexpr std::string_view KMClientVersion = "1.11.0";

// The prefix of the client's dispatch-queue labels and keychain service names.
inline constexpr std::string_view KMReverseDomainPrefix = "com.kumo";
