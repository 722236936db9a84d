// The test storyboard in front of a person (or tmux): the terminal front end over the toolkit's test screens.

#include <memory>

#include "platform/foundation/Bundle.h"
#include "platform/uikit/terminal/ApplicationMain.h"
#include "tests/platform/uikit/TestScreens.h"

int main(int argc, char** argv) {
  uikit_test::registerTestClasses();
  platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(TAVOLIN_UIKIT_TEST_BUNDLE));
  return platform::ApplicationMain(argc, argv, std::nullopt, "Test.AppDelegate");
}
