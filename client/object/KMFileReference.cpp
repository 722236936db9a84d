/*
 * Keeps the process-wide maker of file values behind a mutex. fileWithName copies the maker out
 * under the lock and calls it unlocked, giving nil while no maker is set.
 */
#include "client/object/KMFileReference.h"

#include <mutex>

namespace {

std::mutex makerMutex;
KMFileReference::Maker& maker() {
  static KMFileReference::Maker shared;
  return shared;
}

}  // namespace

void KMFileReference::setMaker(Maker newMaker) {
  std::lock_guard lock(makerMutex);
  maker() = std::move(newMaker);
}

platform::Value KMFileReference::fileWithName(const std::optional<std::string>& name,
                                              const std::optional<std::string>& url) {
  Maker make;
  {
    std::lock_guard lock(makerMutex);
    make = maker();
  }
  if (!make) return {};
  return make(name, url);
}
