/*
 * Gives the one shared screen, created on the first call.
 */
#include "platform/uikit/Screen.h"

namespace platform {

Screen& Screen::mainScreen() {
  static Screen screen;
  return screen;
}

}  // namespace platform
