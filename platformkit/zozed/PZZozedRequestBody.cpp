/*
 * Builds the bytes of a multipart/form-data body one part at a time. Every public append goes
 * through appendPart, which writes a Content-Disposition line, an optional Content-Type line, a
 * blank line, the content and then a CRLF plus the boundary delimiter. appendUTF8 writes the
 * opening delimiter only while the buffer is empty, so the first part is preceded by it and each
 * later part starts right after the previous part's delimiter. Form values, raw data and data
 * attachments differ only in filename and content type, and each logs its key to an optional
 * PZLogger.
 */
#include "platformkit/zozed/PZZozedRequestBody.h"

#include "platformkit/PZLogger.h"
#include "platformkit/zozed/PZZozedRequestDataAttachment.h"

namespace platformkit {

namespace {
constexpr const char* kCRLF = "\r\n";
}

std::string PZZozedRequestBody::mimeContentType() {
  return std::string("multipart/form-data; boundary=") + kBoundary;
}

void PZZozedRequestBody::appendUTF8(const std::string& text) {
  // The empty-buffer check puts "--boundary" before the first bytes written; later parts rely on
  // the delimiter that closes the previous part.
  if (data_.empty()) appendBytes(std::string("--") + kBoundary + kCRLF);
  appendBytes(text);
}

void PZZozedRequestBody::appendPart(const std::string& key, const std::optional<std::string>& filename,
                                    const std::optional<std::string>& contentType,
                                    const std::function<void()>& content) {
  std::string disposition = "Content-Disposition: form-data";
  // An empty key leaves out the name attribute entirely.
  if (!key.empty()) disposition += "; name=\"" + key + "\"";
  if (filename) disposition += "; filename=\"" + *filename + "\"";
  appendUTF8(disposition + kCRLF);
  if (contentType) appendUTF8("Content-Type: " + *contentType + kCRLF);
  appendUTF8(kCRLF);
  // Binary content is inserted straight into the buffer, bypassing appendUTF8.
  content();
  appendUTF8(std::string(kCRLF) + "--" + kBoundary + kCRLF);
}

void PZZozedRequestBody::appendWithKeyFormValue(const std::string& key, const std::string& value,
                                                PZLogger* logger) {
  appendPart(key, std::nullopt, std::nullopt, [&] { appendUTF8(value); });
  if (logger) logger->appendFormat("\n    %@:\t%@", key, value);
}

void PZZozedRequestBody::appendWithKeyDataValue(const std::string& key, const platform::Data& data,
                                                PZLogger* logger) {
  // Raw data reuses the key as its filename and always gets content/unknown.
  appendPart(key, key, std::string("content/unknown"),
             [&] { data_.insert(data_.end(), data.begin(), data.end()); });
  // Size is logged in whole kB by integer division, so 1500 bytes shows as 1 and anything under
  // 1024 as 0.
  if (logger) logger->appendFormat("\n    %@:\t<Data - %lu kB>", key, data.size() / 1024);
}

void PZZozedRequestBody::appendWithKeyDataAttachmentValue(const std::string& key,
                                                          const PZZozedRequestDataAttachment& attachment,
                                                          PZLogger* logger) {
  const auto& data = attachment.data();
  // The attachment's own filename and content type win; the key and content/unknown are only
  // fallbacks.
  appendPart(key, attachment.filename().value_or(key), attachment.contentType().value_or("content/unknown"),
             [&] { data_.insert(data_.end(), data.begin(), data.end()); });
  if (logger) logger->appendFormat("\n    %@:\t<Data - %lu kB>", key, data.size() / 1024);
}

}  // namespace platformkit
