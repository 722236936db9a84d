/*
 * Starts the application. Any principal class name other than the default raises. The loop is
 * built for the delegate, launched and activated, then run through the terminal front end when
 * both standard input and output are terminals, else as a plain run loop. The function returns 0
 * once the run ends.
 */
#include "platform/uikit/terminal/ApplicationMain.h"

#include <unistd.h>

#include "platform/foundation/Exception.h"
#include "platform/uikit/ApplicationLoop.h"
#include "platform/uikit/terminal/TerminalFrontEnd.h"

namespace platform {

int ApplicationMain(int /*argc*/, char** /*argv*/, const std::optional<std::string>& principalClassName,
                    const std::string& delegateClassName) {
  if (principalClassName && *principalClassName != "UIApplication") {
    Exception::raise(Exception::kInvalidArgument,
                     "Unable to instantiate the UIApplication subclass instance. No "
                     "class named " +
                         *principalClassName + " is loaded.");
  }
  ApplicationLoop loop(delegateClassName);
  loop.launch();
  loop.becomeActive();
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    TerminalFrontEnd(loop).run();
  } else {
    loop.run();
  }
  return 0;
}

}  // namespace platform
