#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"

namespace platform {

class ViewController;

// A transition from a storyboard scene to a new controller of another: presented over the source, or
// made the window's root (which leaves nothing of the old screens behind).
class StoryboardSegue : public Object {
  struct Token {};

 public:
  enum class Kind { kPresent, kRoot };

  static std::shared_ptr<StoryboardSegue> make(std::string identifier, std::shared_ptr<ViewController> source,
                                               std::shared_ptr<ViewController> destination, Kind kind);
  StoryboardSegue(Token, std::string identifier, std::shared_ptr<ViewController> source,
                  std::shared_ptr<ViewController> destination, Kind kind);

  const std::string& identifier() const { return identifier_; }
  const std::shared_ptr<ViewController>& sourceViewController() const { return source_; }
  const std::shared_ptr<ViewController>& destinationViewController() const { return destination_; }
  Kind kind() const { return kind_; }

  void perform();

 private:
  std::string identifier_;
  std::shared_ptr<ViewController> source_;
  std::shared_ptr<ViewController> destination_;
  Kind kind_;
};

}  // namespace platform
