#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "client/object/KMObjectSet.h"
#include "client/runtime/KMInternalUtils.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Value.h"

class KMObject;

// One field of a small immutable state: its name and where it lives.
template <class State, class T>
struct KMStateField {
  const char* name;
  T State::*member;
};

// The value form of a state field, for descriptions, hashes and the dictionary form; nil for an absent one.
inline platform::Value KMStateFieldValue(const std::string& v) {
  return v;
}
inline platform::Value KMStateFieldValue(bool v) {
  return v;
}
inline platform::Value KMStateFieldValue(const platform::Dictionary& v) {
  return v;
}
inline platform::Value KMStateFieldValue(const std::optional<std::string>& v) {
  return v ? platform::Value(*v) : platform::Value();
}
platform::Value KMStateFieldValue(const std::weak_ptr<KMObject>& v);
platform::Value KMStateFieldValue(const KMObjectSet& v);

template <class T>
bool KMStateFieldEqual(const T& a, const T& b) {
  return a == b;
}
inline bool KMStateFieldEqual(const std::weak_ptr<KMObject>& a, const std::weak_ptr<KMObject>& b) {
  return a.lock() == b.lock();
}

// Base of the small immutable value states (access lists, relations, queries, files, pushes). A state is a
// plain struct that lists its fields once, in `fields()`; equality, hash, ordering, description and the
// dictionary form all come from that list.
template <class Derived>
class KMBaseState {
 public:
  bool operator==(const KMBaseState& other) const {
    bool equal = true;
    forEachField([&](const auto& field) {
      equal = equal && KMStateFieldEqual(self().*field.member, other.self().*field.member);
    });
    return equal;
  }

  std::size_t hash() const {
    std::uint64_t running = 0;
    forEachField([&](const auto& field) {
      running = KMPairHash64(running, KMStateFieldValue(self().*field.member).hash());
    });
    return static_cast<std::size_t>(running);
  }

  // The first field whose values order differently decides: -1, 0 or 1. Only text, numbers and flags order.
  int compare(const Derived& other) const {
    int result = 0;
    forEachField([&](const auto& field) {
      if (result != 0) return;
      result = compareValues(KMStateFieldValue(self().*field.member), KMStateFieldValue(other.*field.member));
    });
    return result;
  }

  std::string description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string text = std::string("<") + Derived::kClassName + ": " + address;
    forEachField([&](const auto& field) {
      text += platform::format(", %@: %@", field.name, KMStateFieldValue(self().*field.member));
    });
    return text + ">";
  }

  // One entry per field; an absent value stands as nilValueForProperty (null by default).
  platform::Dictionary dictionaryRepresentation() const {
    platform::Dictionary dictionary;
    forEachField([&](const auto& field) {
      platform::Value value = KMStateFieldValue(self().*field.member);
      if (value.isNil()) value = self().nilValueForProperty(field.name);
      if (!value.isNil()) dictionary.set(field.name, value);
    });
    return dictionary;
  }

  platform::Value nilValueForProperty(std::string_view) const { return platform::Value::null(); }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }

  template <class F>
  void forEachField(F&& visit) const {
    std::apply([&](const auto&... field) { (visit(field), ...); }, Derived::fields());
  }

  static int compareValues(const platform::Value& a, const platform::Value& b) {
    if (a.string() && b.string())
      return a.string()->compare(*b.string()) < 0 ? -1 : (*a.string() == *b.string() ? 0 : 1);
    if (a.number() && b.number()) {
      const auto order = a.number()->compare(*b.number());
      return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return 0;
  }
};
