#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Geometry.h"

namespace platform {

// Image data that was recognised as an image (PNG, JPEG or GIF); the terminal does not draw pixels.
class Image : public Object {
  struct Token {};

 public:
  // Empty when the data is not an image.
  static std::shared_ptr<Image> imageWithData(const Data& data);

  Image(Token, Data data, Size size) : data_(std::move(data)), size_(size) {}
  const Data& data() const { return data_; }
  // The image as JPEG bytes. Nothing here decodes pixels, so only an image that already is a JPEG has
  // this form (its own bytes, whatever the quality); other formats answer none.
  std::optional<Data> JPEGRepresentation(double compressionQuality) const;
  Size size() const { return size_; }

 private:
  Data data_;
  Size size_;
};

}  // namespace platform
