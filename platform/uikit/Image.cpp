/*
 * Recognises PNG, GIF and JPEG data by its header and reads the pixel size from it, trying the
 * formats in that order. Data that none of the readers accept yields no image.
 */
#include "platform/uikit/Image.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

unsigned bigEndian(const Data& data, std::size_t at, std::size_t bytes) {
  unsigned value = 0;
  // Reads bytes most significant first, so 0x01 0x02 gives 258; four bytes fill an unsigned.
  for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | data[at + i];
  return value;
}

std::optional<Size> pngSize(const Data& data) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // 24 bytes cover the signature and the header chunk's width at byte 16 and height at byte 20.
  if (data.size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), data.begin()))
    return std::nullopt;
  return Size{static_cast<double>(bigEndian(data, 16, 4)), static_cast<double>(bigEndian(data, 20, 4))};
}

std::optional<Size> gifSize(const Data& data) {
  if (data.size() < 10 || data[0] != 'G' || data[1] != 'I' || data[2] != 'F') return std::nullopt;
  // GIF stores the logical screen width and height little endian in bytes 6 to 9.
  return Size{static_cast<double>(data[6] | (data[7] << 8)), static_cast<double>(data[8] | (data[9] << 8))};
}

// Walks the segments up to the first frame header, which holds the size.
std::optional<Size> jpegSize(const Data& data) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  // The at + 9 bound keeps the frame header's size fields, which reach at + 8, inside the data.
  while (at + 9 < data.size() && data[at] == 0xFF) {
    const auto marker = data[at + 1];
    const auto length = bigEndian(data, at + 2, 2);
    // Start-of-frame markers span C0 to CF, less three that are not frame headers; height precedes
    // width, so width is read at at + 7.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame)
      return Size{static_cast<double>(bigEndian(data, at + 7, 2)),
                  static_cast<double>(bigEndian(data, at + 5, 2))};
    // A length below 2 would not move past the segment, so the walk stops.
    if (length < 2) return std::nullopt;
    // The length counts its own two bytes but not the two marker bytes.
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<Image> Image::imageWithData(const Data& data) {
  auto size = pngSize(data);
  if (!size) size = gifSize(data);
  if (!size) size = jpegSize(data);
  if (!size) return nullptr;
  return std::make_shared<Image>(Token{}, data, *size);
}

std::optional<Data> Image::JPEGRepresentation(double) const {
  // Only data with a readable JPEG frame header counts as JPEG.
  if (!jpegSize(data_)) return std::nullopt;
  return data_;
}

}  // namespace platform
