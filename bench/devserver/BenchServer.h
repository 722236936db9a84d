// A devserver process for the benchmarks, on a free port with a temporary database; stopped when destroyed.
#pragma once

#include <sys/types.h>

#include <string>

namespace devserver::bench {

class BenchServer {
 public:
  BenchServer();
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  int port() const { return port_; }
  // The server's resident memory in bytes, from /proc.
  long residentBytes() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int output_ = -1;
};

}  // namespace devserver::bench
