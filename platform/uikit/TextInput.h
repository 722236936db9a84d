#pragma once

#include <memory>
#include <string>

#include "platform/uikit/Responder.h"

namespace platform {

// The one responder that receives typed text (a field or a text view); becoming it ends the other's editing.
class TextInput {
 public:
  enum class KeyboardType : long {
    kDefault = 0,
    kASCIICapable = 1,
    kNumbersAndPunctuation = 2,
    kURL = 3,
    kNumberPad = 4,
    kPhonePad = 5,
    kNamePhonePad = 6,
    kEmailAddress = 7,
    kDecimalPad = 8
  };
  enum class ReturnKeyType : long { kDefault = 0, kGo = 1, kNext = 4, kSearch = 6, kSend = 7, kDone = 9 };
  enum class AutocapitalizationType : long { kNone = 0, kWords = 1, kSentences = 2, kAllCharacters = 3 };

  static std::shared_ptr<Responder> current() { return current_.lock(); }
  static void setCurrent(const std::shared_ptr<Responder>& responder) { current_ = responder; }

  // Removes the last user-perceived character of UTF-8 text (a code point is close enough for typing).
  static std::string withoutLastCharacter(const std::string& text) {
    if (text.empty()) return {};
    std::size_t lead = text.size() - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    return text.substr(0, lead);
  }

 private:
  static inline std::weak_ptr<Responder> current_;
};

}  // namespace platform
