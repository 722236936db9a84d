// Closes the connections of clients that are too slow to send a request: its headers must arrive within the
// deadline after the connection opened or its previous reply began, and its body within the deadline after
// its headers. Without it, a few clients that trickle bytes would hold every worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace devserver {

class SlowClientGuard {
 public:
  explicit SlowClientGuard(std::chrono::milliseconds deadline) : deadline_(deadline) {}
  ~SlowClientGuard();
  SlowClientGuard(const SlowClientGuard&) = delete;
  SlowClientGuard& operator=(const SlowClientGuard&) = delete;

  // Watches the connections accepted on `listenPort` of 127.0.0.1 until destroyed.
  void start(int listenPort);

  // What the request of the connection from `peerPort` is doing now.
  void readingBody(int peerPort) { set(peerPort, Phase::ReadingBody); }
  void processing(int peerPort) { set(peerPort, Phase::Processing); }
  void replied(int peerPort) { set(peerPort, Phase::WaitingForRequest); }

  // Closes every connection that is not being answered, so that a stopping server need not wait for them.
  void closeWaiting();

 private:
  enum class Phase { WaitingForRequest, ReadingBody, Processing, Closed };
  struct Connection {
    int fd = -1;
    unsigned long inode = 0;  // 0 until a scan has found the connection's socket
    Phase phase = Phase::WaitingForRequest;
    std::chrono::steady_clock::time_point since;
  };

  void set(int peerPort, Phase phase);
  void watch(int listenPort);
  void scan(int listenPort, std::chrono::milliseconds deadline);

  const std::chrono::milliseconds deadline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<int, Connection> connections_;  // by the peer's port: every client is on 127.0.0.1
  int listenPort_ = 0;
  std::thread watcher_;
};

}  // namespace devserver
