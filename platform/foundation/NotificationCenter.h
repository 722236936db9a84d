#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/foundation/Value.h"

namespace platform {

// Posts named notifications to the blocks observing that name, in the order they were added; an observer
// may name a queue to run on instead of the posting thread.
class NotificationCenter {
 public:
  struct Notification {
    std::string name;
    Value object;
    Dictionary userInfo;
  };
  using Block = std::function<void(const Notification&)>;
  // Hands a block to the observer's queue; empty runs it on the posting thread.
  using Delivery = std::function<void(std::function<void()>)>;

  // What addObserver returns: removing it stops deliveries, including ones posted but not yet run.
  class Observer : public Object {
   public:
    explicit Observer(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

   private:
    friend class NotificationCenter;
    std::string name_;
  };

  static NotificationCenter& defaultCenter();

  // An empty name observes every notification.
  std::shared_ptr<Observer> addObserverForName(std::string name, Block block, Delivery delivery = {});
  // Any queue with async(std::function<void()>) can be named, without this layer knowing queues.
  template <class Queue>
  std::shared_ptr<Observer> addObserverForName(std::string name, const std::shared_ptr<Queue>& queue,
                                               Block block) {
    Delivery delivery;
    if (queue) delivery = [queue](std::function<void()> work) { queue->async(std::move(work)); };
    return addObserverForName(std::move(name), std::move(block), std::move(delivery));
  }
  void removeObserver(const std::shared_ptr<Observer>& observer);

  void postNotificationName(const std::string& name, Value object = {}, Dictionary userInfo = {});

 private:
  bool isObserving(const std::weak_ptr<Observer>& observer) EXCLUDES(mutex_);

  struct Entry {
    std::weak_ptr<Observer> observer;
    std::shared_ptr<Block> block;
    Delivery delivery;
  };

  Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace platform
