/*
 * Manages a text view's editing session and edits. Becoming first responder asks the delegate,
 * then takes over TextInput's current slot once the previous input resigns. Every insert or delete
 * goes through userReplace, which starts editing if needed, lets the delegate veto the change,
 * stores the new text and then calls textViewDidChange. Unlike the text field, it sends no control
 * events and filters no typed text.
 */
#include "platform/uikit/TextView.h"

namespace platform {

bool TextView::becomeFirstResponder() {
  if (editing_) return true;
  // canBecomeFirstResponder returns editable_, so a non-editable view never begins editing and
  // every user edit returns false.
  if (!canBecomeFirstResponder()) return false;
  auto delegate = delegate_.lock();
  if (delegate && !delegate->textViewShouldBeginEditing(*this)) return false;
  // A current input that refuses to resign keeps its place, and this view stays out of editing.
  if (auto other = TextInput::current(); other && other.get() != this && !other->resignFirstResponder()) {
    return false;
  }
  editing_ = true;
  TextInput::setCurrent(shared_from_this());
  if (delegate) delegate->textViewDidBeginEditing(*this);
  return true;
}

bool TextView::resignFirstResponder() {
  if (!editing_) return true;
  auto delegate = delegate_.lock();
  if (delegate && !delegate->textViewShouldEndEditing(*this)) return false;
  editing_ = false;
  if (TextInput::current().get() == this) TextInput::setCurrent(nullptr);
  if (delegate) delegate->textViewDidEndEditing(*this);
  return true;
}

bool TextView::userInsertText(const std::string& text) {
  // Beginning to edit may change the text (a placeholder goes), so the edit is made from what is left.
  if (!editing_ && !becomeFirstResponder()) return false;
  return userReplace({TextRange::utf16Length(text_), 0}, text, text_ + text);
}

bool TextView::userDeleteBackward() {
  if (!editing_ && !becomeFirstResponder()) return false;
  // With nothing to delete, this returns false without asking the delegate.
  if (text_.empty()) return false;
  auto shorter = TextInput::withoutLastCharacter(text_);
  const auto length = TextRange::utf16Length(shorter);
  return userReplace({length, TextRange::utf16Length(text_) - length}, "", std::move(shorter));
}

bool TextView::userReplace(TextRange range, const std::string& replacement, std::string result) {
  if (!editing_ && !becomeFirstResponder()) return false;
  // Keeps the view alive across delegate calls that might release its last owner.
  auto keep = self<TextView>();
  auto delegate = delegate_.lock();
  if (delegate && !delegate->textViewShouldChangeTextInRange(*this, range, replacement)) return false;
  text_ = std::move(result);
  // Called only after the text is stored, so the delegate reads the new text.
  if (delegate) delegate->textViewDidChange(*this);
  return true;
}

}  // namespace platform
