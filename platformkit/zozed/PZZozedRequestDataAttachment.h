#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platformkit {

// Bytes with a file name and a content type that stand as a request parameter and travel as a file part.
class PZZozedRequestDataAttachment final : public platform::Object {
 public:
  PZZozedRequestDataAttachment(platform::Data data, std::optional<std::string> filename,
                               std::optional<std::string> contentType)
      : data_(std::move(data)), filename_(std::move(filename)), contentType_(std::move(contentType)) {}

  const std::optional<std::string>& contentType() const { return contentType_; }
  const platform::Data& data() const { return data_; }
  const std::optional<std::string>& filename() const { return filename_; }
  std::string className() const override { return "PZZozedRequestDataAttachment"; }

 private:
  const platform::Data data_;
  const std::optional<std::string> filename_;
  const std::optional<std::string> contentType_;
};

}  // namespace platformkit
