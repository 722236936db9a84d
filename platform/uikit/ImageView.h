/*
 * Declares a view that holds a shared image; the pointer is moved in, so the image is shared with
 * its other holders rather than copied.
 */
#pragma once

#include <memory>

#include "platform/uikit/Image.h"
#include "platform/uikit/View.h"

namespace platform {

// A view that shows an image.
class ImageView : public View {
 public:
  explicit ImageView(Passkey key, Rect frame = {}) : View(key, frame) {}
  std::string kind() const override { return "image"; }

  const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image) { image_ = std::move(image); }

 private:
  // Null until an image is set.
  std::shared_ptr<Image> image_;
};

}  // namespace platform
