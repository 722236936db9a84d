/*
 * Forks and execs the devserver on port 0, learns the port it chose from the first line it prints
 * on stdout, and on destruction sends SIGTERM and reaps it; residentBytes reads the child's VmRSS
 * from /proc.
 */
#include "BenchServer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace devserver::bench {

namespace {

// Reads one byte at a time so that nothing past the first newline is taken from the pipe; at end
// of stream it returns whatever was read, without the newline.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

BenchServer::BenchServer() {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execl(DEVSERVER_PATH, DEVSERVER_PATH, "--port", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The pipe stays open: the server writes a second line, and more would end it with SIGPIPE.
  output_ = pipeFds[0];
  const std::string line = readLine(output_);
  const auto colon = line.rfind(':');
  if (pid_ < 0 || colon == std::string::npos) throw std::runtime_error("devserver did not start: " + line);
  port_ = std::stoi(line.substr(colon + 1));
}

BenchServer::~BenchServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

long BenchServer::residentBytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // VmRSS is given in kB, so a value of 2048 gives 2,097,152 bytes; a missing line or unreadable
    // file gives 0.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace devserver::bench
