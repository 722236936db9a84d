#pragma once

#include <memory>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

// The managers' lazy getter: on the field's own queue, makes the object on first use and hands out the one
// held. The field must be touched on that queue only.
template <class T, class Make>
std::shared_ptr<T> KMLazyGet(platform::DispatchQueue& queue, std::shared_ptr<T>& field, Make&& make) {
  std::shared_ptr<T> result;
  queue.sync([&] {
    if (!field) field = std::forward<Make>(make)();
    result = field;
  });
  return result;
}

// Replaces the field on its queue.
template <class T>
void KMLazySet(platform::DispatchQueue& queue, std::shared_ptr<T>& field, std::shared_ptr<T> value) {
  queue.barrierSync([&] { field = std::move(value); });
}
