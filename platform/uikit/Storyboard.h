#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/ClassRegistry.h"
#include "platform/uikit/TableViewCell.h"
#include "platform/uikit/ViewController.h"

namespace platform {

class TableView;

// Screens as data: a JSON file in the bundle holding scenes (controller class, view tree, outlets,
// actions, gestures, embeds, prototype cells, segues) and the initial scene. Controllers, cells and views
// are made by class name from registries; outlets and actions are bound by name.
class Storyboard : public Object, public std::enable_shared_from_this<Storyboard> {
  struct Token {};

 public:
  using ControllerFactory = std::function<std::shared_ptr<ViewController>()>;
  using CellFactory = std::function<std::shared_ptr<TableViewCell>(TableViewCell::Style, const std::string&)>;
  using ViewFactory = std::function<std::shared_ptr<View>()>;

  template <class T>
  static void registerViewControllerClass(const std::string& name) {
    ClassRegistry<ControllerFactory>::shared().add(name, [] { return Responder::make<T>(); });
  }
  template <class T>
  static void registerCellClass(const std::string& name) {
    ClassRegistry<CellFactory>::shared().add(name, [](TableViewCell::Style style, const std::string& reuse) {
      return Responder::make<T>(style, reuse);
    });
  }
  template <class T>
  static void registerViewClass(const std::string& name) {
    ClassRegistry<ViewFactory>::shared().add(name, [] { return Responder::make<T>(); });
  }

  // The file "<name>.storyboard" of the bundle (the main bundle when none is given). A missing or
  // malformed file raises NSInvalidArgumentException.
  static std::shared_ptr<Storyboard> storyboardWithName(const std::string& name,
                                                        std::shared_ptr<Bundle> bundle = nullptr);
  static std::shared_ptr<Storyboard> storyboardWithJSON(const std::string& text, std::string name);

  Storyboard(Token, std::string name, Dictionary document);

  const std::string& name() const { return name_; }
  std::shared_ptr<ViewController> instantiateInitialViewController();
  // An identifier of no scene raises NSInvalidArgumentException.
  std::shared_ptr<ViewController> instantiateViewControllerWithIdentifier(const std::string& identifier);
  std::vector<std::string> sceneIdentifiers() const;

  // For the controller: builds its scene's view tree, binds it, and loads the embedded children in order.
  void loadView(ViewController& controller);
  void performSegue(ViewController& source, const std::string& identifier, const Value& sender);

 private:
  struct Scene {
    Dictionary definition;
    std::unordered_map<std::string, Dictionary> segues;
  };
  struct Build;

  const Scene& scene(const std::string& identifier) const;
  std::shared_ptr<View> buildView(const Dictionary& node, Build& build);
  std::shared_ptr<View> makeView(const Dictionary& node, Build& build);
  void applyProperties(View& view, const Dictionary& node);
  void connect(const std::shared_ptr<View>& view, const Dictionary& node, Build& build);
  void registerPrototypes(TableView& table, const Dictionary& node,
                          const std::shared_ptr<ViewController>& owner);

  std::string name_;
  std::string initialScene_;
  std::unordered_map<std::string, Scene> scenes_;
  std::vector<std::string> order_;
};

}  // namespace platform
