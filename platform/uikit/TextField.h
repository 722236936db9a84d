#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/Control.h"
#include "platform/uikit/TextFieldDelegate.h"
#include "platform/uikit/TextInput.h"

namespace platform {

// A one-line editable field: text, placeholder, secure entry, keyboard and return key, delegate.
class TextField : public Control {
 public:
  explicit TextField(Passkey key, Rect frame = {}) : Control(key, frame) {}
  std::string kind() const override { return "textField"; }

  // Never nil: setting none gives the empty text, as on the platform.
  const std::string& text() const { return text_; }
  void setText(std::optional<std::string> text) { text_ = text.value_or(""); }
  const std::optional<std::string>& placeholder() const { return placeholder_; }
  void setPlaceholder(std::optional<std::string> placeholder) { placeholder_ = std::move(placeholder); }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool secure) { secure_ = secure; }
  TextInput::KeyboardType keyboardType() const { return keyboardType_; }
  void setKeyboardType(TextInput::KeyboardType type) { keyboardType_ = type; }
  TextInput::ReturnKeyType returnKeyType() const { return returnKeyType_; }
  void setReturnKeyType(TextInput::ReturnKeyType type) { returnKeyType_ = type; }
  TextInput::AutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
  void setAutocapitalizationType(TextInput::AutocapitalizationType type) { autocapitalization_ = type; }
  std::optional<Color> textColor() const { return textColor_; }
  void setTextColor(std::optional<Color> color) { textColor_ = color; }

  std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<TextFieldDelegate>& delegate) { delegate_ = delegate; }

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool isFirstResponder() const override { return editing_; }
  bool isEditing() const { return editing_; }

  // The user types: the delegate may refuse; a number pad takes digits only. Returns whether it went in.
  bool userInsertText(const std::string& text);
  bool userDeleteBackward();
  // The user presses Return: asks the delegate and sends editing-did-end-on-exit.
  void userPressReturn();

 private:
  bool userReplace(TextRange range, const std::string& replacement, std::string result);

  std::string text_;
  std::optional<std::string> placeholder_;
  bool secure_ = false;
  bool editing_ = false;
  TextInput::KeyboardType keyboardType_ = TextInput::KeyboardType::kDefault;
  TextInput::ReturnKeyType returnKeyType_ = TextInput::ReturnKeyType::kDefault;
  TextInput::AutocapitalizationType autocapitalization_ = TextInput::AutocapitalizationType::kSentences;
  std::optional<Color> textColor_ = Color::blackColor();
  std::weak_ptr<TextFieldDelegate> delegate_;
};

}  // namespace platform
