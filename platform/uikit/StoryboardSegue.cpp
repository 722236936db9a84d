/*
 * Builds segues through make, since outside code cannot name the private Token the constructor
 * needs, and carries them out. A root segue swaps the key window's root controller for the
 * destination. A present segue, or a root segue when there is no key window, presents the
 * destination over the source, animated.
 */
#include "platform/uikit/StoryboardSegue.h"

#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace platform {

std::shared_ptr<StoryboardSegue> StoryboardSegue::make(std::string identifier,
                                                       std::shared_ptr<ViewController> source,
                                                       std::shared_ptr<ViewController> destination,
                                                       Kind kind) {
  return std::make_shared<StoryboardSegue>(Token{}, std::move(identifier), std::move(source),
                                           std::move(destination), kind);
}

StoryboardSegue::StoryboardSegue(Token, std::string identifier, std::shared_ptr<ViewController> source,
                                 std::shared_ptr<ViewController> destination, Kind kind)
    : identifier_(std::move(identifier)),
      source_(std::move(source)),
      destination_(std::move(destination)),
      kind_(kind) {}

void StoryboardSegue::perform() {
  // The root path runs only when a key window exists; otherwise control falls through to
  // presentation.
  if (kind_ == Kind::kRoot) {
    if (auto window = Window::keyWindow()) {
      window->setRootViewController(destination_);
      return;
    }
  }
  // Reached for kPresent, and for kRoot without a key window; source_ is dereferenced here, so
  // such a segue needs a source.
  source_->presentViewController(destination_, true);
}

}  // namespace platform
