#pragma once

#include <algorithm>
#include <memory>
#include <vector>

class KMObject;

// A set of cloud objects by identity that enumerates in the order the members came in.
class KMObjectSet {
 public:
  using Member = std::shared_ptr<KMObject>;

  KMObjectSet() = default;
  KMObjectSet(std::initializer_list<Member> members) {
    for (const auto& member : members) add(member);
  }

  bool contains(const Member& member) const {
    return std::find(members_.begin(), members_.end(), member) != members_.end();
  }
  void add(const Member& member) {
    if (!contains(member)) members_.push_back(member);
  }
  void remove(const Member& member) { std::erase(members_, member); }
  void clear() { members_.clear(); }

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  std::vector<Member>::const_iterator begin() const { return members_.begin(); }
  std::vector<Member>::const_iterator end() const { return members_.end(); }

  // Equal when both hold the same objects, whatever their order.
  bool operator==(const KMObjectSet& other) const {
    return size() == other.size() &&
           std::all_of(members_.begin(), members_.end(), [&](const Member& m) { return other.contains(m); });
  }

 private:
  std::vector<Member> members_;
};
