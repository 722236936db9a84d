#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Base of everything a Value can refer to by reference: cloud objects, files, relations, field
// operations, errors and exceptions. References compare by identity unless a class says otherwise.
class Object {
 public:
  virtual ~Object() = default;

  virtual std::string className() const;
  virtual std::string description() const;
  virtual bool isEqual(const Object& other) const { return this == &other; }
  virtual std::size_t hash() const;
};

}  // namespace platform
