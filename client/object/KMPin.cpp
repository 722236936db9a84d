/*
 * Describes the built-in "_Pin" class to the object runtime through one static descriptor, and
 * builds pins with a given name from it.
 */
#include "client/object/KMPin.h"

#include "platform/foundation/Exception.h"

const KMObjectClassDescriptor& KMPin::descriptor() {
  // A function-local static is built once, on the first call, and its address stays valid for the
  // rest of the program. The subclassing registry depends on that, as it keeps only the address.
  static const KMObjectClassDescriptor descriptor{
      .name = "KMPin",
      .parent = &KMObject::descriptor(),
      .ownKumoClassName = "_Pin",
      .make = [] { return std::make_shared<KMPin>(passkey()); },
      .assertValidInstanceClassName =
          [](const std::optional<std::string>& className) {
            // The check compares an optional with a string, so a missing class name is refused as
            // well.
            if (className != "_Pin")
              platform::Exception::raise(platform::Exception::kInvalidArgument,
                                         "Cannot initialize a KMPin with a custom class name.");
          },
      .newObjectState = {},
      .properties = {{"name", "@\"NSString\"", false}, {"objects", "@\"NSMutableArray\"", false}},
  };
  return descriptor;
}

std::shared_ptr<KMPin> KMPin::pinWithName(const std::string& name) {
  auto pin = KMObject::object<KMPin>();
  // The name goes through the dynamic property "_name".
  pin->setName(name);
  return pin;
}
