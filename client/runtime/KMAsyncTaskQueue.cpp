/*
 * Starts the chain with a serial queue that orders enqueue calls and a tail already completed with
 * an empty value, so the first block runs at once.
 */
#include "client/runtime/KMAsyncTaskQueue.h"

#include <string>

#include "client/runtime/KMConstants.h"

KMAsyncTaskQueue::KMAsyncTaskQueue()
    : chain_(std::make_shared<Chain>(
          Chain{platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + ".asynctaskqueue.sync",
                                                platform::DispatchQueue::Kind::Serial),
                TLTask<platform::Value>::taskWithResult({})})) {}
