#pragma once

#include <string>

namespace platform {

// A key the terminal front end passes to the renderer.
struct TerminalKey {
  enum class Kind { kCharacter, kTab, kBackTab, kEnter, kEscape, kLeft, kRight, kUp, kDown, kBackspace };
  Kind kind = Kind::kCharacter;
  std::string text;  // the typed character, UTF-8, for kCharacter

  static TerminalKey character(std::string text) { return {Kind::kCharacter, std::move(text)}; }
  static TerminalKey of(Kind kind) { return {kind, {}}; }
};

}  // namespace platform
