#include "platform/dispatch/OperationQueue.h"

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

std::shared_ptr<BlockOperation> BlockOperation::blockOperationWithBlock(Work block) {
  return std::make_shared<BlockOperation>(Token{}, std::move(block));
}

void BlockOperation::start() {
  // Taking the block out makes a second start a no-op and frees what it captured as soon as it ran.
  auto block = std::move(block_);
  block_ = nullptr;
  if (block) block();
}

OperationQueue::OperationQueue(std::string name)
    : queue_(DispatchQueue::create(std::move(name), DispatchQueue::Kind::Concurrent)) {}

void OperationQueue::addOperation(std::shared_ptr<BlockOperation> operation) {
  queue_->async([operation = std::move(operation)] { operation->start(); });
}

}  // namespace platform
