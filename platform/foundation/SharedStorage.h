#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace platform {

// The storage behind the container values: copies share one block until one of them writes, and a moved-from
// or default container holds no block and reads as empty.
template <class T>
class SharedStorage {
 public:
  SharedStorage() = default;
  explicit SharedStorage(T value) : block_(std::make_unique<Block>(std::move(value)).release()) {}
  SharedStorage(const SharedStorage& other) noexcept : block_(other.block_) {
    if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  SharedStorage(SharedStorage&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedStorage& operator=(SharedStorage other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedStorage() {
    // The last holder frees the block; acq_rel orders every holder's reads before that.
    if (block_ && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
      std::unique_ptr<Block> last(block_);
  }

  const T& get() const { return block_ ? block_->value : empty(); }
  bool sharesWith(const SharedStorage& other) const { return block_ == other.block_; }

  // The value, made this holder's own first. Acquire pairs with the release of holders that let go on other
  // threads, so their reads are finished before this one writes in place.
  T& mutableValue() {
    if (!block_ || block_->holders.load(std::memory_order_acquire) != 1) *this = SharedStorage(T(get()));
    return block_->value;
  }

 private:
  struct Block {
    explicit Block(T v) : value(std::move(v)) {}
    std::atomic<long> holders{1};
    T value;
  };

  static const T& empty() {
    static const T value;
    return value;
  }

  Block* block_ = nullptr;
};

}  // namespace platform
