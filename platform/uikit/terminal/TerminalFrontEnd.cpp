/*
 * Drives the application from a curses terminal. Each outer pass pumps the main run loop with a 20
 * ms allowance, then drains every pending key without waiting. Each key is translated and handed
 * to the renderer, followed by a redraw and a zero-length pump, and one more redraw closes the
 * pass. Screen cells go out in runs of equal attributes. A resize rebuilds the canvas, and Ctrl-C
 * or Ctrl-Q leaves curses and terminates the loop.
 */
#include "platform/uikit/terminal/TerminalFrontEnd.h"

#include <curses.h>

#include <chrono>
#include <clocale>
#include <optional>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/terminal/TerminalRenderer.h"
#include "platform/uikit/terminal/TextCanvas.h"

namespace platform {
namespace {

constexpr wint_t kControlC = 3;
constexpr wint_t kControlQ = 17;
constexpr wint_t kEscape = 27;

std::optional<TerminalKey> translate(int status, wint_t key) {
  using Kind = TerminalKey::Kind;
  // KEY_CODE_YES means key holds a curses function-key code. Otherwise it is a character, and the
  // same number can mean something else.
  if (status == KEY_CODE_YES) {
    switch (key) {
      case KEY_BTAB:
        return TerminalKey::of(Kind::kBackTab);
      case KEY_ENTER:
        return TerminalKey::of(Kind::kEnter);
      case KEY_LEFT:
        return TerminalKey::of(Kind::kLeft);
      case KEY_RIGHT:
        return TerminalKey::of(Kind::kRight);
      case KEY_UP:
        return TerminalKey::of(Kind::kUp);
      case KEY_DOWN:
        return TerminalKey::of(Kind::kDown);
      case KEY_BACKSPACE:
        return TerminalKey::of(Kind::kBackspace);
      default:
        return std::nullopt;
    }
  }
  switch (key) {
    case L'\t':
      return TerminalKey::of(Kind::kTab);
    case L'\n':
    case L'\r':
      return TerminalKey::of(Kind::kEnter);
    case kEscape:
      return TerminalKey::of(Kind::kEscape);
    // Both of these character codes are taken as backspace.
    case 8:
    case 127:
      return TerminalKey::of(Kind::kBackspace);
    default:
      break;
  }
  // Other control characters are dropped; anything else becomes a UTF-8 character key.
  if (key < 0x20) return std::nullopt;
  return TerminalKey::character(TextCanvas::encode(static_cast<char32_t>(key)));
}

attr_t attributesOf(std::uint8_t attributes) {
  attr_t out = A_NORMAL;
  if (attributes & TextCanvas::kBold) out |= A_BOLD;
  if (attributes & TextCanvas::kDim) out |= A_DIM;
  if (attributes & TextCanvas::kReverse) out |= A_REVERSE;
  if (attributes & TextCanvas::kUnderline) out |= A_UNDERLINE;
  return out;
}

// Copies the canvas to the terminal in runs of equal attributes; curses sends only what changed.
void show(const TextCanvas& canvas) {
  for (int y = 0; y < canvas.height(); ++y) {
    int x = 0;
    while (x < canvas.width()) {
      const auto attributes = canvas.at(x, y).attributes;
      std::string run;
      const int start = x;
      while (x < canvas.width() && canvas.at(x, y).attributes == attributes) {
        run += TextCanvas::encode(canvas.at(x, y).character);
        ++x;
      }
      attrset(attributesOf(attributes));
      mvaddstr(y, start, run.c_str());
    }
  }
  attrset(A_NORMAL);
  refresh();
}

}  // namespace

void TerminalFrontEnd::run() {
  std::setlocale(LC_ALL, "");
  initscr();
  // In raw mode Ctrl-C arrives as a key instead of a signal, which the key loop below relies on.
  raw();
  noecho();
  keypad(stdscr, TRUE);
  // Keeps the wait that tells a lone Escape from an escape sequence short.
  set_escdelay(25);
  curs_set(0);
  // Makes get_wch non-blocking, so the inner loop ends as soon as the key queue is empty.
  timeout(0);
  int height = 0;
  int width = 0;
  getmaxyx(stdscr, height, width);
  TextCanvas canvas(width, height);
  TerminalRenderer renderer(loop_.window());
  bool quit = false;
  while (!quit) {
    MainRunLoop::pump(std::chrono::milliseconds(20));
    wint_t key = 0;
    for (int status = get_wch(&key); status != ERR; status = get_wch(&key)) {
      if (status == KEY_CODE_YES && key == KEY_RESIZE) {
        getmaxyx(stdscr, height, width);
        canvas.resize(width, height);
        // Forces a full repaint, because the old screen contents no longer line up with the
        // resized canvas.
        clear();
        continue;
      }
      if (status == OK && (key == kControlC || key == kControlQ)) {
        quit = true;
        break;
      }
      if (auto translated = translate(status, key)) renderer.handleKey(*translated);
      // What the key changed is drawn before any work it scheduled runs, so that an overlay shown
      // ahead of blocking work is on screen while it blocks.
      renderer.render(canvas);
      show(canvas);
      MainRunLoop::pump(std::chrono::milliseconds(0));
    }
    renderer.render(canvas);
    show(canvas);
  }
  endwin();
  // The terminal is restored before the loop is terminated.
  loop_.terminate();
}

}  // namespace platform
