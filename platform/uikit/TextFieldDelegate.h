#pragma once

#include <string>

#include "platform/uikit/TextRange.h"

namespace platform {

class TextField;

// What a text field asks and tells its delegate; every answer defaults to yes.
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
  virtual bool textFieldShouldChangeCharactersInRange(TextField&, TextRange, const std::string&) {
    return true;
  }
  virtual bool textFieldShouldReturn(TextField&) { return true; }
};

}  // namespace platform
