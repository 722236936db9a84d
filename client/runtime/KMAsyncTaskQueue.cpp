#include "client/runtime/KMAsyncTaskQueue.h"

#include <string>

#include "client/runtime/KMConstants.h"

KMAsyncTaskQueue::KMAsyncTaskQueue()
    : syncQueue_(platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + ".asynctaskqueue.sync",
                                                 platform::DispatchQueue::Kind::Serial)),
      tail_(TLTask<platform::Value>::taskWithResult({})) {}
