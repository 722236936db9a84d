// Runs the stand-in backend on 127.0.0.1 until the process is stopped.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "Backend.h"
#include "HttpServer.h"
#include "Storage.h"

namespace {

constexpr int kUsageError = 2;

struct Options {
  int port = 8080;
  std::string database = ":memory:";
  devserver::ServerOptions server{"tavolin-dev", "tavolin-dev-client-key"};
};

void printUsage() {
  std::cerr << "usage: devserver [--port N] [--db PATH] [--app-id ID] [--client-key KEY]\n"
               "  --port N          port on 127.0.0.1, 0 picks a free one (default 8080)\n"
               "  --db PATH         SQLite file, or :memory: (the default)\n"
               "  --app-id ID       expected X-Kumo-Application-Id (default tavolin-dev)\n"
               "  --client-key KEY  expected X-Kumo-Client-Key (default tavolin-dev-client-key)\n";
}

std::optional<int> parsePort(std::string_view text) {
  int port = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return std::nullopt;
  return port;
}

// Accepts "--name value" and "--name=value".
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    if (const auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::cerr << "devserver: option " << name << " needs a value\n";
      return std::nullopt;
    }
    if (name == "--port") {
      const auto port = parsePort(value);
      if (!port) {
        std::cerr << "devserver: --port must be a number from 0 to 65535, not '" << value << "'\n";
        return std::nullopt;
      }
      options.port = *port;
    } else if (name == "--db") {
      options.database = value;
    } else if (name == "--app-id") {
      options.server.applicationId = value;
    } else if (name == "--client-key") {
      options.server.clientKey = value;
    } else {
      std::cerr << "devserver: unknown option " << name << "\n";
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    printUsage();
    return kUsageError;
  }
  std::optional<devserver::Storage> storage;
  try {
    storage.emplace(options->database);
  } catch (const std::exception& error) {
    std::cerr << "devserver: " << error.what() << "\n";
    return kUsageError;
  }
  devserver::Backend backend(*storage);
  devserver::HttpServer server(backend, options->server);
  const int port = server.bind(options->port);
  if (port < 0) {
    std::cerr << "devserver: cannot listen on 127.0.0.1:" << options->port << "\n";
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << port << std::endl;
  return server.run() ? 0 : 1;
}
