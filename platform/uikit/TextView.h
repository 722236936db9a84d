#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/TextInput.h"
#include "platform/uikit/TextViewDelegate.h"
#include "platform/uikit/View.h"

namespace platform {

// Editable text of several lines with a delegate asked before each edit.
class TextView : public View {
 public:
  explicit TextView(Passkey key, Rect frame = {}) : View(key, frame) {}
  std::string kind() const override { return "textView"; }

  // Never nil: setting none gives the empty text.
  const std::string& text() const { return text_; }
  void setText(std::optional<std::string> text) { text_ = text.value_or(""); }
  std::optional<Color> textColor() const { return textColor_; }
  void setTextColor(std::optional<Color> color) { textColor_ = color; }
  bool isEditable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }
  TextInput::KeyboardType keyboardType() const { return keyboardType_; }
  void setKeyboardType(TextInput::KeyboardType type) { keyboardType_ = type; }
  TextInput::ReturnKeyType returnKeyType() const { return returnKeyType_; }
  void setReturnKeyType(TextInput::ReturnKeyType type) { returnKeyType_ = type; }
  TextInput::AutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
  void setAutocapitalizationType(TextInput::AutocapitalizationType type) { autocapitalization_ = type; }

  std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<TextViewDelegate>& delegate) { delegate_ = delegate; }

  bool canBecomeFirstResponder() const override { return editable_; }
  bool becomeFirstResponder() override;
  // Editing ends, and the delegate hears of it, before this returns.
  bool resignFirstResponder() override;
  bool isFirstResponder() const override { return editing_; }

  // The user types (Return is "\n"): editing begins first, then the delegate is asked before the edit.
  bool userInsertText(const std::string& text);
  bool userDeleteBackward();

 private:
  bool userReplace(TextRange range, const std::string& replacement, std::string result);

  std::string text_;
  std::optional<Color> textColor_ = Color::blackColor();
  bool editable_ = true;
  bool editing_ = false;
  TextInput::KeyboardType keyboardType_ = TextInput::KeyboardType::kDefault;
  TextInput::ReturnKeyType returnKeyType_ = TextInput::ReturnKeyType::kDefault;
  TextInput::AutocapitalizationType autocapitalization_ = TextInput::AutocapitalizationType::kSentences;
  std::weak_ptr<TextViewDelegate> delegate_;
};

}  // namespace platform
