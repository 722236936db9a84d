#pragma once

#include <functional>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit {

class PZLogger;
class PZZozedRequestDataAttachment;

// The multipart/form-data body of a Zozed AZI request. Every part, the last included, ends with the
// delimiter line that opens the next one; the body has no closing delimiter.
class PZZozedRequestBody {
 public:
  static constexpr const char* kBoundary = "3i2ndDfv2rTHiSisAbouNdArYfORhtTPEefj3q2f";
  static std::string mimeContentType();

  void appendUTF8(const std::string& text);
  void appendWithKeyFormValue(const std::string& key, const std::string& value, PZLogger* logger);
  void appendWithKeyDataValue(const std::string& key, const platform::Data& data, PZLogger* logger);
  void appendWithKeyDataAttachmentValue(const std::string& key,
                                        const PZZozedRequestDataAttachment& attachment, PZLogger* logger);
  const platform::Data& data() const { return data_; }

 private:
  void appendPart(const std::string& key, const std::optional<std::string>& filename,
                  const std::optional<std::string>& contentType, const std::function<void()>& content);
  void appendBytes(const std::string& text) { data_.insert(data_.end(), text.begin(), text.end()); }

  platform::Data data_;
};

}  // namespace platformkit
