// Runs the stand-in backend on 127.0.0.1 until the process is stopped.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Backend.h"
#include "Database.h"
#include "HttpServer.h"
#include "Secrets.h"

namespace {

// The exit status for bad options or a database that cannot be opened; failing to listen or to run
// gives 1 instead.
constexpr int kUsageError = 2;

struct Options {
  int port = 8080;
  std::string database = ":memory:";
  // The admin token starts empty, and main then replaces it with a random one; the last field is
  // the request timeout in seconds.
  devserver::ServerOptions server{"tavolin-dev", "tavolin-dev-client-key", "", 10};
};

void printUsage() {
  std::cerr
      << "usage: devserver [--port N] [--db PATH] [--app-id ID] [--client-key KEY] [--admin-token TOKEN]\n"
         "                 [--request-timeout SECONDS]\n"
         "  --port N          port on 127.0.0.1, 0 picks a free one (default 8080)\n"
         "  --db PATH         SQLite file, or :memory: (the default)\n"
         "  --app-id ID       expected X-Kumo-Application-Id (default tavolin-dev)\n"
         "  --client-key KEY  expected X-Kumo-Client-Key (default tavolin-dev-client-key)\n"
         "  --admin-token T   expected X-Admin-Token of /__admin/ routes (default: a random one, printed)\n"
         "  --request-timeout SECONDS  time for a request's headers, and again for its body (default 10)\n";
}

// The end check rejects trailing text: "80x" fails because from_chars stops at x. "-1" is parsed
// but fails the range check for --port, and a value beyond int fails with an error.
std::optional<int> parseNumber(std::string_view text, int lowest, int highest) {
  int number = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < lowest || number > highest)
    return std::nullopt;
  return number;
}

// Accepts "--name value" and "--name=value".
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    // The split is at the first '=', so "--db=a=b" gives the value "a=b", and "--port=" gives an
    // empty value that parseNumber rejects.
    if (const auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    } else if (i + 1 < argc) {
      // The next argument is taken as the value even if it starts with "--": "--db --port" sets
      // the database to "--port".
      value = argv[++i];
    } else {
      std::cerr << "devserver: option " << name << " needs a value\n";
      return std::nullopt;
    }
    // A repeated option overrides the earlier value.
    if (name == "--port") {
      const auto port = parseNumber(value, 0, 65535);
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
    } else if (name == "--admin-token") {
      if (value.empty()) {
        std::cerr << "devserver: --admin-token must not be empty\n";
        return std::nullopt;
      }
      options.server.adminToken = value;
    } else if (name == "--request-timeout") {
      const auto seconds = parseNumber(value, 1, 3600);
      if (!seconds) {
        std::cerr << "devserver: --request-timeout must be a number of seconds from 1 to 3600\n";
        return std::nullopt;
      }
      options.server.requestTimeoutSeconds = *seconds;
    } else {
      std::cerr << "devserver: unknown option " << name << "\n";
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseOptions(argc, argv);
  if (!options) {
    printUsage();
    return kUsageError;
  }
  // Stopping signals are taken by one thread, which stops the server so that everything is closed in order
  // (a temporary database is removed). Every later thread inherits the mask.
  sigset_t stopping;
  // The signals are blocked before any thread starts, so every thread inherits the mask and
  // sigwait below is the only place they are received.
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  // Held in an optional so that a constructor that throws can be reported here with the usage exit
  // code.
  std::optional<devserver::Database> database;
  try {
    database.emplace(options->database);
  } catch (const std::exception& error) {
    std::cerr << "devserver: " << error.what() << "\n";
    return kUsageError;
  }
  // Generated only after parsing, so an explicit --admin-token wins; it is printed below because
  // there is no other way to learn it.
  if (options->server.adminToken.empty())
    options->server.adminToken = devserver::secrets::randomAlphanumeric(32);
  devserver::Backend backend(*database);
  devserver::HttpServer server(backend, options->server);
  // bind returns the port actually used, which is how a requested 0 becomes a printed port; a
  // negative result means failure.
  const int port = server.bind(options->port);
  if (port < 0) {
    std::cerr << "devserver: cannot listen on 127.0.0.1:" << options->port << "\n";
    return 1;
  }
  // The thread is detached and keeps the server by reference; it stays blocked in sigwait until a
  // stopping signal arrives or the process exits.
  std::thread([&server, stopping] {
    int signal = 0;
    sigwait(&stopping, &signal);
    server.stop();
  }).detach();
  std::cout << "listening on http://127.0.0.1:" << port << "\n"
            << "admin token: " << options->server.adminToken << std::endl;
  // run's result alone decides the exit status once the server is listening.
  return server.run() ? 0 : 1;
}
