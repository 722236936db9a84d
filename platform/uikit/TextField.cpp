/*
 * Runs a text field's editing session and its user edits. Becoming first responder asks the
 * delegate, ends any other text input's editing, and registers the field as TextInput's current;
 * resigning undoes this. Each user edit starts editing if needed, then goes through userReplace.
 * There the delegate can veto the change before the text is stored and editing-changed is sent.
 */
#include "platform/uikit/TextField.h"

#include <algorithm>
#include <cctype>

namespace platform {

bool TextField::becomeFirstResponder() {
  // Already editing: succeeds without asking the delegate again or re-sending the begin events.
  if (editing_) return true;
  if (!canBecomeFirstResponder()) return false;
  auto delegate = delegate_.lock();
  if (delegate && !delegate->textFieldShouldBeginEditing(*this)) return false;
  // If the current text input refuses to resign, this field does not take over.
  if (auto other = TextInput::current(); other && other.get() != this && !other->resignFirstResponder()) {
    return false;
  }
  editing_ = true;
  TextInput::setCurrent(shared_from_this());
  if (delegate) delegate->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(kEditingDidBegin);
  return true;
}

bool TextField::resignFirstResponder() {
  if (!editing_) return true;
  auto delegate = delegate_.lock();
  if (delegate && !delegate->textFieldShouldEndEditing(*this)) return false;
  editing_ = false;
  // Clears the shared current only if it still points here, so another input's registration is
  // left alone.
  if (TextInput::current().get() == this) TextInput::setCurrent(nullptr);
  if (delegate) delegate->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(kEditingDidEnd);
  return true;
}

bool TextField::userInsertText(const std::string& text) {
  if (keyboardType_ == TextInput::KeyboardType::kNumberPad &&
      !std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return false;
  }
  // Beginning to edit may change the text (a placeholder goes), so the edit is made from what is left.
  if (!editing_ && !becomeFirstResponder()) return false;
  // Appends at the end of the text: for text "ab" and insert "c" the range is {2, 0} in UTF-16
  // units.
  return userReplace({TextRange::utf16Length(text_), 0}, text, text_ + text);
}

bool TextField::userDeleteBackward() {
  if (!editing_ && !becomeFirstResponder()) return false;
  // With nothing to delete, this returns false without asking the delegate.
  if (text_.empty()) return false;
  auto shorter = TextInput::withoutLastCharacter(text_);
  const auto length = TextRange::utf16Length(shorter);
  // The range covers the removed units: deleting a 4-byte UTF-8 code point after "a" gives shorter
  // "a", so the range is {1, 3 - 1} = {1, 2}.
  return userReplace({length, TextRange::utf16Length(text_) - length}, "", std::move(shorter));
}

bool TextField::userReplace(TextRange range, const std::string& replacement, std::string result) {
  if (!editing_ && !becomeFirstResponder()) return false;
  if (auto delegate = delegate_.lock();
      delegate && !delegate->textFieldShouldChangeCharactersInRange(*this, range, replacement)) {
    return false;
  }
  text_ = std::move(result);
  sendActionsForControlEvents(kEditingChanged);
  return true;
}

void TextField::userPressReturn() {
  // A strong reference keeps the field alive while delegate and action handlers run.
  auto keep = self<TextField>();
  // The delegate's answer is not used; the action is sent and resigning is tried either way.
  if (auto delegate = delegate_.lock()) delegate->textFieldShouldReturn(*this);
  sendActionsForControlEvents(kEditingDidEndOnExit);
  // Can still be refused by textFieldShouldEndEditing, leaving the field editing.
  resignFirstResponder();
}

}  // namespace platform
