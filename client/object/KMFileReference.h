#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// What the object model needs of a cloud file, which the services layer defines: whether its data still
// waits for upload, and the name and URL of the saved file. The services layer also installs the maker of
// files read back from the "File" form.
class KMFileReference : public platform::Object {
 public:
  using Maker = std::function<platform::Value(const std::optional<std::string>& name,
                                              const std::optional<std::string>& url)>;

  virtual bool isDirty() const = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual std::optional<std::string> urlString() const = 0;

  // Without a maker, a "File" form stays the dictionary it was.
  static void setMaker(Maker maker);
  static platform::Value fileWithName(const std::optional<std::string>& name,
                                      const std::optional<std::string>& url);
};
