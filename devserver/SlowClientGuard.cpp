#include "SlowClientGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace devserver {

namespace {

constexpr std::chrono::milliseconds kScanInterval{200};

// The inode of a socket descriptor, from its /proc link "socket:[N]"; 0 for anything else.
unsigned long socketInode(const std::filesystem::path& link) {
  std::error_code error;
  const std::string target = std::filesystem::read_symlink(link, error).string();
  unsigned long inode = 0;
  if (error || std::sscanf(target.c_str(), "socket:[%lu]", &inode) != 1) return 0;
  return inode;
}

int portOf(const sockaddr_in& address) {
  return ntohs(address.sin_port);
}

}  // namespace

SlowClientGuard::~SlowClientGuard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void SlowClientGuard::start(int listenPort) {
  listenPort_ = listenPort;
  watcher_ = std::thread([this, listenPort] { watch(listenPort); });
}

void SlowClientGuard::closeWaiting() {
  if (listenPort_ != 0) scan(listenPort_, std::chrono::milliseconds(-1));
}

void SlowClientGuard::set(int peerPort, Phase phase) {
  std::lock_guard lock(mutex_);
  Connection& connection = connections_[peerPort];
  if (connection.phase == Phase::Closed) return;
  connection.phase = phase;
  connection.since = std::chrono::steady_clock::now();
}

void SlowClientGuard::watch(int listenPort) {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kScanInterval, [this] { return stopping_; })) {
    lock.unlock();
    scan(listenPort, deadline_);
    lock.lock();
  }
}

// Finds the accepted connections among this process's descriptors, then closes those past their deadline.
void SlowClientGuard::scan(int listenPort, std::chrono::milliseconds deadline) {
  std::map<int, std::pair<int, unsigned long>> found;  // peer port -> descriptor, inode
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const unsigned long inode = socketInode(entry.path());
    if (inode == 0) continue;
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        local.sin_family != AF_INET || portOf(local) != listenPort) {
      continue;
    }
    // The listening socket has no peer.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
    found[portOf(peer)] = {fd, inode};
  }
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    const auto seen = found.find(it->first);
    // Gone, or a new connection from a port that an old one used. A connection that a handler reported but no
    // scan found has long closed once it is this old.
    const Connection& connection = it->second;
    const bool gone = seen == found.end() ? connection.inode != 0 || now - connection.since > 2 * deadline_
                                          : connection.inode != 0 && connection.inode != seen->second.second;
    it = gone ? connections_.erase(it) : std::next(it);
  }
  for (const auto& [peerPort, socket] : found) {
    auto [it, added] = connections_.try_emplace(peerPort);
    Connection& connection = it->second;
    if (added) connection.since = now;
    connection.fd = socket.first;
    connection.inode = socket.second;
    const bool late = connection.phase == Phase::WaitingForRequest || connection.phase == Phase::ReadingBody;
    if (late && now - connection.since > deadline) {
      // The worker blocked on this connection sees its end and moves on.
      ::shutdown(connection.fd, SHUT_RDWR);
      connection.phase = Phase::Closed;
    }
  }
}

}  // namespace devserver
