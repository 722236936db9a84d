#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Work.h"

namespace platform {

class DispatchQueue;

// A unit of work that runs its block once, when its queue starts it.
class BlockOperation {
  struct Token {};

 public:
  static std::shared_ptr<BlockOperation> blockOperationWithBlock(Work block);

  void start();

  BlockOperation(Token, Work block) : block_(std::move(block)) {}

 private:
  Work block_;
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
