#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue;

// A unit of work that runs its block once, when its queue starts it.
class BlockOperation {
 public:
  explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

  static std::shared_ptr<BlockOperation> blockOperationWithBlock(std::function<void()> block);

  void start();

 private:
  std::function<void()> block_;
};

// Runs the operations added to it concurrently on the shared thread pool.
class OperationQueue {
 public:
  explicit OperationQueue(std::string name = "OperationQueue");

  void addOperation(std::shared_ptr<BlockOperation> operation);

 private:
  std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace platform
