/*
 * Loads a JSON storyboard into scene definitions, then builds view controllers, their view trees
 * and their segues from those definitions on demand. The constructor validates the document up
 * front: scene identifiers, views, segue destinations and the initial scene. After that, a lookup
 * fails only for a name the caller supplies. instantiateViewControllerWithIdentifier makes a
 * controller and records the storyboard and scene on it. loadView later walks the scene's view
 * node through buildView, which makes each view, applies its properties, wires outlets, actions,
 * segues and gestures, and recurses into subviews. Embedded scenes and table prototype cells are
 * built afterwards or lazily.
 */
#include "platform/uikit/Storyboard.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/foundation/Error.h"
#include "platform/foundation/JSON.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/SegmentedControl.h"
#include "platform/uikit/StoryboardSegue.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TableViewController.h"
#include "platform/uikit/TapGestureRecognizer.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/TextView.h"

namespace platform {
namespace {

// Every storyboard error raises the invalid-argument exception with the given reason and does not
// return.
[[noreturn]] void fail(const std::string& reason) {
  Exception::raise(Exception::kInvalidArgument, reason);
}

// Performs a storyboard segue when its control fires; the controller keeps it alive.
class SegueTrigger : public Responder {
 public:
  // Exposes perform: so that a control can target this object. When it fires, the trigger looks
  // the controller up, and shouldPerformSegueWithIdentifier can veto the segue.
  SegueTrigger(Passkey key, const std::shared_ptr<ViewController>& controller, std::string identifier)
      : Responder(key), controller_(controller), identifier_(std::move(identifier)) {
    exposeSelector("perform:", [this](const Value& sender) {
      // If the controller has already been destroyed, firing does nothing.
      auto controller = controller_.lock();
      if (controller && controller->shouldPerformSegueWithIdentifier(identifier_, sender)) {
        controller->performSegueWithIdentifier(identifier_, sender);
      }
    });
  }

 private:
  // Held weakly, because the controller retains this trigger through retainStoryboardObject.
  std::weak_ptr<ViewController> controller_;
  std::string identifier_;
};

// An absent key gives null, and a present non-string raises. The pointer refers into the node, so
// it is valid only while the node lives.
const std::string* text(const Dictionary& node, std::string_view key) {
  const Value* value = node.find(key);
  if (!value) return nullptr;
  if (!value->isString()) fail("storyboard: \"" + std::string(key) + "\" must be a string");
  return value->string();
}

// An absent key gives nullopt, and a present non-number raises.
std::optional<double> number(const Dictionary& node, std::string_view key) {
  const Value* value = node.find(key);
  if (!value) return std::nullopt;
  if (!value->isNumber()) fail("storyboard: \"" + std::string(key) + "\" must be a number");
  return value->doubleValue();
}

// Accepts any value for which isNumber holds and converts it with boolValue. An absent key gives
// nullopt.
std::optional<bool> flag(const Dictionary& node, std::string_view key) {
  const Value* value = node.find(key);
  if (!value) return std::nullopt;
  if (!value->isNumber()) fail("storyboard: \"" + std::string(key) + "\" must be a boolean");
  return value->boolValue();
}

// An absent key gives null, and a present non-array raises.
const Array* list(const Dictionary& node, std::string_view key) {
  const Value* value = node.find(key);
  if (!value) return nullptr;
  if (!value->isArray()) fail("storyboard: \"" + std::string(key) + "\" must be an array");
  return value->array();
}

// what names the item in the error text, for example "a scene" gives "storyboard: a scene must be
// an object".
const Dictionary& dictionary(const Value& value, const std::string& what) {
  if (!value.isDictionary()) fail("storyboard: " + what + " must be an object");
  return *value.dictionary();
}

// Tries the fixed names first, then the "#rrggbb" form. For example, "#ff8000" scans to 255, 128
// and 0, which gives red 1.0, green about 0.502, blue 0 and alpha 1. Anything else gives nullopt.
std::optional<Color> namedColor(const std::string& name) {
  static const std::unordered_map<std::string, Color> kNames = {{"black", Color::blackColor()},
                                                                {"white", Color::whiteColor()},
                                                                {"clear", Color::clearColor()},
                                                                {"gray", Color::grayColor()},
                                                                {"lightGray", Color::lightGrayColor()},
                                                                {"darkGray", Color::darkGrayColor()},
                                                                {"red", Color::redColor()},
                                                                {"green", Color::greenColor()},
                                                                {"blue", Color::blueColor()}};
  if (auto found = kNames.find(name); found != kNames.end()) return found->second;
  unsigned red = 0, green = 0, blue = 0;
  // The form needs exactly seven characters, and sscanf must fill all three two-digit hex fields.
  if (name.size() == 7 && name[0] == '#' &&
      std::sscanf(name.c_str() + 1, "%2x%2x%2x", &red, &green, &blue) == 3) {
    return Color::colorWithRed(red / 255.0, green / 255.0, blue / 255.0, 1);
  }
  return std::nullopt;
}

// A name, "#rrggbb", [r, g, b(, a)] in 0...1, or {"white": w, "alpha": a}.
std::optional<Color> color(const Dictionary& node, std::string_view key) {
  // An absent key gives nullopt. Every present value either yields a colour or raises.
  const Value* value = node.find(key);
  if (!value) return std::nullopt;
  // A string that is neither a known name nor the hex form falls through to the failure at the
  // end.
  if (value->isString()) {
    if (auto named = namedColor(*value->string())) return named;
  } else if (value->isArray() && (value->array()->size() == 3 || value->array()->size() == 4)) {
    // Components are used as given. For example, [1, 0.5, 0] gives red 1, green 0.5, blue 0, and
    // alpha defaults to 1.
    const auto& parts = *value->array();
    return Color::colorWithRed(parts[0].doubleValue(), parts[1].doubleValue(), parts[2].doubleValue(),
                               parts.size() == 4 ? parts[3].doubleValue() : 1);
  } else if (value->isDictionary() && value->dictionary()->contains("white")) {
    // alpha defaults to 1 when the key is absent.
    const auto& parts = *value->dictionary();
    return Color::colorWithWhite(parts["white"].doubleValue(),
                                 parts.contains("alpha") ? parts["alpha"].doubleValue() : 1);
  }
  // Reached by every other shape, including arrays of the wrong length and dictionaries without
  // "white".
  fail("storyboard: \"" + std::string(key) + "\" is not a colour: " + value->description());
}

// An absent key gives nullopt, and any length other than four raises. For example, [10, 20, 100,
// 44] gives origin (10, 20) and size 100 by 44.
std::optional<Rect> rect(const Dictionary& node, std::string_view key) {
  const Array* parts = list(node, key);
  if (!parts) return std::nullopt;
  if (parts->size() != 4) fail("storyboard: \"" + std::string(key) + "\" must be [x, y, width, height]");
  return Rect::make((*parts)[0].doubleValue(), (*parts)[1].doubleValue(), (*parts)[2].doubleValue(),
                    (*parts)[3].doubleValue());
}

// Maps event names to control event bits. An unknown name raises rather than falling back to a
// default.
std::uint32_t controlEvent(const std::string& name) {
  static const std::unordered_map<std::string, std::uint32_t> kEvents = {
      {"touchDown", Control::kTouchDown},
      {"touchUpInside", Control::kTouchUpInside},
      {"valueChanged", Control::kValueChanged},
      {"editingDidBegin", Control::kEditingDidBegin},
      {"editingChanged", Control::kEditingChanged},
      {"editingDidEnd", Control::kEditingDidEnd},
      {"editingDidEndOnExit", Control::kEditingDidEndOnExit}};
  const auto found = kEvents.find(name);
  if (found == kEvents.end()) fail("storyboard: unknown control event \"" + name + "\"");
  return found->second;
}

// Shared lookup for the enum tables below. what labels the error, for example: unknown keyboard
// type "x".
template <class Enum>
Enum named(const std::string& name, const std::unordered_map<std::string, Enum>& names, const char* what) {
  const auto found = names.find(name);
  if (found == names.end()) fail(std::string("storyboard: unknown ") + what + " \"" + name + "\"");
  return found->second;
}

// Called only when a text field gives keyboardType.
TextInput::KeyboardType keyboardType(const std::string& name) {
  return named<TextInput::KeyboardType>(
      name,
      {{"default", TextInput::KeyboardType::kDefault},
       {"asciiCapable", TextInput::KeyboardType::kASCIICapable},
       {"numbersAndPunctuation", TextInput::KeyboardType::kNumbersAndPunctuation},
       {"url", TextInput::KeyboardType::kURL},
       {"numberPad", TextInput::KeyboardType::kNumberPad},
       {"phonePad", TextInput::KeyboardType::kPhonePad},
       {"emailAddress", TextInput::KeyboardType::kEmailAddress},
       {"decimalPad", TextInput::KeyboardType::kDecimalPad}},
      "keyboard type");
}

// Used by both text fields and text views.
TextInput::ReturnKeyType returnKeyType(const std::string& name) {
  return named<TextInput::ReturnKeyType>(name,
                                         {{"default", TextInput::ReturnKeyType::kDefault},
                                          {"go", TextInput::ReturnKeyType::kGo},
                                          {"next", TextInput::ReturnKeyType::kNext},
                                          {"search", TextInput::ReturnKeyType::kSearch},
                                          {"send", TextInput::ReturnKeyType::kSend},
                                          {"done", TextInput::ReturnKeyType::kDone}},
                                         "return key type");
}

// Prototype cells without a style key use the default style instead of calling this.
TableViewCell::Style cellStyle(const std::string& name) {
  return named<TableViewCell::Style>(name,
                                     {{"default", TableViewCell::Style::kDefault},
                                      {"value1", TableViewCell::Style::kValue1},
                                      {"value2", TableViewCell::Style::kValue2},
                                      {"subtitle", TableViewCell::Style::kSubtitle}},
                                     "cell style");
}

// Used only when the node gives style. makeView otherwise uses the white style.
ActivityIndicatorView::Style indicatorStyle(const std::string& name) {
  return named<ActivityIndicatorView::Style>(name,
                                             {{"whiteLarge", ActivityIndicatorView::Style::kWhiteLarge},
                                              {"white", ActivityIndicatorView::Style::kWhite},
                                              {"gray", ActivityIndicatorView::Style::kGray}},
                                             "activity indicator style");
}

}  // namespace

// State carried through one buildView walk: the controller that receives actions, gestures and
// segue triggers, the responder whose outlets are set, and the containers waiting for embedded
// scenes.
struct Storyboard::Build {
  std::shared_ptr<ViewController> controller;
  // Outlets of the scene bind to its controller, those of a prototype cell to the cell.
  std::shared_ptr<Responder> outletOwner;
  // Pairs of a container view and a scene identifier. loadView makes these children only after the
  // whole tree exists.
  std::vector<std::pair<std::shared_ptr<View>, std::string>> embeds;
};

// Falls back to the main bundle when none is given. A missing bundle or resource raises, and the
// message names the bundle path or "(none)".
std::shared_ptr<Storyboard> Storyboard::storyboardWithName(const std::string& name,
                                                           std::shared_ptr<Bundle> bundle) {
  if (!bundle) bundle = Bundle::mainBundle();
  const auto path = bundle ? bundle->pathForResource(name, "storyboard") : std::nullopt;
  if (!path) {
    fail("Could not find a storyboard named '" + name + "' in bundle " +
         (bundle ? bundle->bundlePath() : std::string("(none)")));
  }
  std::ifstream file(*path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  // A file that failed to open leaves the stream failed, so this raises instead of parsing empty
  // text.
  if (!file) fail("Could not read the storyboard at " + *path);
  return storyboardWithJSON(contents.str(), name);
}

std::shared_ptr<Storyboard> Storyboard::storyboardWithJSON(const std::string& text, std::string name) {
  Error error;
  const Value document = JSON::parse(text, &error);
  // Any document whose top level is not an object raises, including text that does not parse into
  // one.
  if (!document.isDictionary()) fail("storyboard '" + name + "' is not a JSON object");
  return std::make_shared<Storyboard>(Token{}, std::move(name), *document.dictionary());
}

// Checks the whole document here, so a malformed storyboard fails at load rather than when a scene
// is first used.
Storyboard::Storyboard(Token, std::string name, Dictionary document) : name_(std::move(name)) {
  const Array* scenes = list(document, "scenes");
  // A missing "scenes" key raises, but an empty array passes and yields a storyboard with no
  // scenes.
  if (!scenes) fail("storyboard '" + name_ + "' has no scenes");
  for (const auto& entry : *scenes) {
    const auto& definition = dictionary(entry, "a scene");
    const std::string* identifier = text(definition, "identifier");
    if (!identifier) fail("storyboard '" + name_ + "': a scene has no identifier");
    if (!definition.contains("view"))
      fail("storyboard '" + name_ + "': scene '" + *identifier + "' has no view");
    // The scene keeps its raw definition node, and its segues are indexed by identifier below.
    Scene scene{definition, {}};
    if (const Array* segues = list(definition, "segues")) {
      for (const auto& segue : *segues) {
        const auto& segueNode = dictionary(segue, "a segue");
        const std::string* segueIdentifier = text(segueNode, "identifier");
        if (!segueIdentifier || !text(segueNode, "destination")) {
          fail("storyboard '" + name_ + "': a segue of '" + *identifier +
               "' needs an identifier and a destination");
        }
        // A later segue with the same identifier in one scene replaces the earlier one.
        scene.segues[*segueIdentifier] = segueNode;
      }
    }
    // A duplicate scene identifier raises. order_ records document order for sceneIdentifiers.
    if (!scenes_.emplace(*identifier, std::move(scene)).second) {
      fail("storyboard '" + name_ + "': two scenes are called '" + *identifier + "'");
    }
    order_.push_back(*identifier);
  }
  // Destinations are checked only after every scene is known, so a segue may lead to a scene
  // defined later.
  for (const auto& [identifier, scene] : scenes_) {
    for (const auto& [segueIdentifier, segue] : scene.segues) {
      // The dereference holds because the loop above required every segue to have a destination
      // string.
      if (!scenes_.contains(*text(segue, "destination"))) {
        fail("storyboard '" + name_ + "': segue '" + segueIdentifier + "' leads to no scene");
      }
    }
  }
  // The initial scene is optional. Without it, instantiateInitialViewController returns null.
  if (const std::string* initial = text(document, "initialScene")) {
    if (!scenes_.contains(*initial)) fail("storyboard '" + name_ + "': no initial scene '" + *initial + "'");
    initialScene_ = *initial;
  }
}

// Returns a copy of the identifiers in document order.
std::vector<std::string> Storyboard::sceneIdentifiers() const {
  return order_;
}

// The single lookup that raises for an unknown identifier. loadView, performSegue and buildView's
// embed check all go through it.
const Storyboard::Scene& Storyboard::scene(const std::string& identifier) const {
  const auto found = scenes_.find(identifier);
  if (found == scenes_.end()) {
    fail("Storyboard (" + description() + ") doesn't contain a view controller with identifier '" +
         identifier + "'");
  }
  return found->second;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() {
  if (initialScene_.empty()) return nullptr;
  return instantiateViewControllerWithIdentifier(initialScene_);
}

// A registered class name takes priority. Otherwise a view of kind "table" gets a
// TableViewController and anything else a plain ViewController. No view is built here; loadView
// builds it later from the identifier recorded below.
std::shared_ptr<ViewController> Storyboard::instantiateViewControllerWithIdentifier(
    const std::string& identifier) {
  const auto& definition = scene(identifier).definition;
  std::shared_ptr<ViewController> controller;
  if (const std::string* className = text(definition, "class")) {
    auto factory = ClassRegistry<ControllerFactory>::shared().find(*className);
    // The class must have been registered with the controller factory registry, or this raises.
    if (!factory) fail("Unknown class " + *className + " in storyboard '" + name_ + "'");
    controller = (*factory)();
  } else {
    const auto& view = dictionary(definition["view"], "a scene's view");
    const std::string* kind = text(view, "kind");
    controller = kind && *kind == "table"
                     ? std::static_pointer_cast<ViewController>(Responder::make<TableViewController>())
                     : Responder::make<ViewController>();
  }
  // The controller keeps the storyboard and scene identifier, and loadView and performSegue use
  // them to find its definition.
  controller->storyboard_ = shared_from_this();
  controller->sceneIdentifier_ = identifier;
  if (const std::string* title = text(definition, "title")) controller->setTitle(*title);
  return controller;
}

// Builds the scene's tree with the controller as both the action target and the outlet owner,
// installs it as the controller's view, then attaches the embedded child controllers.
void Storyboard::loadView(ViewController& controller) {
  const auto& definition = scene(controller.sceneIdentifier_).definition;
  // self requires the controller to be owned by a shared pointer.
  auto owner = controller.self<ViewController>();
  Build build{owner, owner, {}};
  auto root = buildView(dictionary(definition["view"], "a scene's view"), build);
  controller.setView(root);
  // Children load whole before the parent's viewDidLoad, which may look for them.
  for (const auto& [container, sceneIdentifier] : build.embeds) {
    // Each embed makes a fresh controller from its scene, so two containers naming one scene get
    // two controllers.
    auto child = instantiateViewControllerWithIdentifier(sceneIdentifier);
    controller.addChildViewController(child);
    auto childView = child->view();
    // The child's view fills its container instead of keeping a frame of its own.
    childView->setFillsSuperview(true);
    container->addSubview(childView);
    // Called only after the child's view is in the container, so the child sees itself fully
    // attached.
    child->didMoveToParentViewController(owner);
  }
}

// Builds and runs one segue from the source's scene. A fresh destination is made each time, and
// prepareForSegue runs before perform so that the source can configure it.
void Storyboard::performSegue(ViewController& source, const std::string& identifier, const Value& sender) {
  const auto& segues = scene(source.sceneIdentifier_).segues;
  const auto found = segues.find(identifier);
  if (found == segues.end()) {
    fail("Receiver (" + source.description() + ") has no segue with identifier '" + identifier + "'");
  }
  const auto& node = found->second;
  const std::string* kindName = text(node, "kind");
  // A kind of "root" selects the root segue. Any other kind, or none, presents.
  const auto kind =
      kindName && *kindName == "root" ? StoryboardSegue::Kind::kRoot : StoryboardSegue::Kind::kPresent;
  // The destination was validated in the constructor, so the dereference and the lookup both
  // succeed.
  auto destination = instantiateViewControllerWithIdentifier(*text(node, "destination"));
  auto segue = StoryboardSegue::make(identifier, source.self<ViewController>(), destination, kind);
  source.prepareForSegue(*segue, sender);
  segue->perform();
}

// A registered class overrides kind, and an absent kind means a plain view. "container" is a plain
// view whose embedded scene is handled in buildView.
std::shared_ptr<View> Storyboard::makeView(const Dictionary& node, Build& build) {
  if (const std::string* className = text(node, "class")) {
    auto factory = ClassRegistry<ViewFactory>::shared().find(*className);
    if (!factory) fail("Unknown class " + *className + " in storyboard '" + name_ + "'");
    return (*factory)();
  }
  const std::string* kindName = text(node, "kind");
  const std::string kind = kindName ? *kindName : "view";
  if (kind == "view" || kind == "container") return Responder::make<View>();
  if (kind == "label") return Responder::make<Label>();
  if (kind == "button") return Responder::make<Button>();
  if (kind == "textField") return Responder::make<TextField>();
  if (kind == "textView") return Responder::make<TextView>();
  if (kind == "segmented") return Responder::make<SegmentedControl>();
  if (kind == "image") return Responder::make<ImageView>();
  if (kind == "activityIndicator") {
    const std::string* style = text(node, "style");
    // The style defaults to white when the node gives none.
    return Responder::make<ActivityIndicatorView>(style ? indicatorStyle(*style)
                                                        : ActivityIndicatorView::Style::kWhite);
  }
  if (kind == "table") {
    (void)build;
    return Responder::make<TableView>();
  }
  // Any other kind raises, naming the storyboard and the kind.
  fail("storyboard '" + name_ + "': unknown view kind \"" + kind + "\"");
}

// Only keys present in the node are applied, so each view class keeps its defaults for the rest.
// Without a frame, a view fills its superview, except for table cells, which keep any frame
// already set from the prototype height.
void Storyboard::applyProperties(View& view, const Dictionary& node) {
  if (auto frame = rect(node, "frame")) {
    view.setFrame(*frame);
  } else if (!dynamic_cast<TableViewCell*>(&view)) {
    view.setFillsSuperview(true);
  }
  if (auto hidden = flag(node, "hidden")) view.setHidden(*hidden);
  if (auto alpha = number(node, "alpha")) view.setAlpha(*alpha);
  if (auto tag = number(node, "tag")) view.setTag(static_cast<long>(*tag));
  if (auto background = color(node, "backgroundColor")) view.setBackgroundColor(background);
  if (auto interaction = flag(node, "userInteractionEnabled")) view.setUserInteractionEnabled(*interaction);
  if (auto width = number(node, "borderWidth")) view.layer().setBorderWidth(*width);
  if (auto border = color(node, "borderColor")) view.layer().setBorderColor(border);
  if (auto radius = number(node, "cornerRadius")) view.layer().setCornerRadius(*radius);
  if (auto clips = flag(node, "clipsToBounds")) view.setClipsToBounds(*clips);

  // Only the first matching branch of this chain reads its type-specific keys. "enabled" is
  // checked separately below because any control may carry it.
  if (auto* label = dynamic_cast<Label*>(&view)) {
    if (const std::string* value = text(node, "text")) label->setText(*value);
    if (auto value = color(node, "textColor")) label->setTextColor(value);
    if (auto lines = number(node, "numberOfLines")) label->setNumberOfLines(static_cast<long>(*lines));
  } else if (auto* button = dynamic_cast<Button*>(&view)) {
    if (const std::string* value = text(node, "title")) button->setTitle(*value, Control::kNormal);
    if (auto value = color(node, "titleColor")) button->setTitleColor(value, Control::kNormal);
  } else if (auto* field = dynamic_cast<TextField*>(&view)) {
    if (const std::string* value = text(node, "text")) field->setText(*value);
    if (const std::string* value = text(node, "placeholder")) field->setPlaceholder(*value);
    if (auto value = flag(node, "secure")) field->setSecureTextEntry(*value);
    if (const std::string* value = text(node, "keyboardType")) field->setKeyboardType(keyboardType(*value));
    if (const std::string* value = text(node, "returnKeyType"))
      field->setReturnKeyType(returnKeyType(*value));
    if (auto value = color(node, "textColor")) field->setTextColor(value);
  } else if (auto* textView = dynamic_cast<TextView*>(&view)) {
    if (const std::string* value = text(node, "text")) textView->setText(*value);
    if (auto value = flag(node, "editable")) textView->setEditable(*value);
    if (auto value = color(node, "textColor")) textView->setTextColor(value);
    if (const std::string* value = text(node, "returnKeyType"))
      textView->setReturnKeyType(returnKeyType(*value));
  } else if (auto* segmented = dynamic_cast<SegmentedControl*>(&view)) {
    if (const Array* segments = list(node, "segments")) {
      for (const auto& segment : *segments) {
        // Each segment's title is its value's description, appended in order, so a number becomes
        // its text.
        segmented->insertSegmentWithTitle(segment.description(), segmented->numberOfSegments());
      }
    }
    // Applied after the segments are inserted, because an index beyond the count raises.
    if (auto value = number(node, "selectedSegment"))
      segmented->setSelectedSegmentIndex(static_cast<long>(*value));
  } else if (auto* indicator = dynamic_cast<ActivityIndicatorView*>(&view)) {
    if (auto value = flag(node, "hidesWhenStopped")) indicator->setHidesWhenStopped(*value);
    // Animation starts only when "animating" is true. An absent or false value leaves the
    // indicator stopped.
    if (flag(node, "animating").value_or(false)) indicator->startAnimating();
  } else if (auto* table = dynamic_cast<TableView*>(&view)) {
    if (auto value = number(node, "rowHeight")) table->setRowHeight(*value);
    if (const std::string* value = text(node, "separatorStyle")) {
      // Any separator style other than "none" becomes single line.
      table->setSeparatorStyle(*value == "none" ? TableView::SeparatorStyle::kNone
                                                : TableView::SeparatorStyle::kSingleLine);
    }
  }
  if (auto* control = dynamic_cast<Control*>(&view)) {
    if (auto value = flag(node, "enabled")) control->setEnabled(*value);
  }
}

// Wires a built view into the scene: its outlet, its control actions, a segue trigger and its tap
// gestures. Actions and segues on a view that is not a control raise.
void Storyboard::connect(const std::shared_ptr<View>& view, const Dictionary& node, Build& build) {
  if (const std::string* outlet = text(node, "outlet"))
    build.outletOwner->setValueForKey(Value(view), *outlet);
  auto control = std::dynamic_pointer_cast<Control>(view);
  if (const Array* actions = list(node, "actions")) {
    if (!control) fail("storyboard '" + name_ + "': only controls have actions");
    for (const auto& entry : *actions) {
      const auto& action = dictionary(entry, "an action");
      const std::string* selector = text(action, "selector");
      if (!selector) fail("storyboard '" + name_ + "': an action has no selector");
      const std::string* event = text(action, "event");
      // The event defaults to touchUpInside. Actions always target the scene's controller, even
      // for views inside a prototype cell.
      control->addTarget(build.controller, *selector, controlEvent(event ? *event : "touchUpInside"));
    }
  }
  if (const std::string* segue = text(node, "segue")) {
    if (!control) fail("storyboard '" + name_ + "': only controls trigger segues");
    // Each segue key gets its own trigger, and the controller retains it for as long as the
    // controller lives.
    auto trigger = Responder::make<SegueTrigger>(build.controller, *segue);
    const std::string* event = text(node, "segueEvent");
    control->addTarget(trigger, "perform:", controlEvent(event ? *event : "touchUpInside"));
    build.controller->retainStoryboardObject(trigger);
  }
  if (const Array* gestures = list(node, "gestures")) {
    for (const auto& entry : *gestures) {
      const auto& gesture = dictionary(entry, "a gesture");
      const std::string* kind = text(gesture, "kind");
      // A gesture without a kind is taken as a tap, and any other kind raises.
      if (kind && *kind != "tap") fail("storyboard '" + name_ + "': unknown gesture \"" + *kind + "\"");
      auto recognizer = Responder::make<TapGestureRecognizer>();
      if (const std::string* selector = text(gesture, "selector"))
        recognizer->addTarget(build.controller, *selector);
      if (const std::string* outlet = text(gesture, "outlet")) {
        // Gesture outlets also bind to the current outlet owner.
        build.outletOwner->setValueForKey(Value(recognizer), *outlet);
      }
      view->addGestureRecognizer(recognizer);
    }
  }
}

// Makes the view, applies its properties and connections, then appends its subviews recursively in
// document order. An embed is only recorded here; loadView attaches it once the tree is complete.
std::shared_ptr<View> Storyboard::buildView(const Dictionary& node, Build& build) {
  auto view = makeView(node, build);
  applyProperties(*view, node);
  connect(view, node, build);
  if (const Array* subviews = list(node, "subviews")) {
    for (const auto& entry : *subviews) view->addSubview(buildView(dictionary(entry, "a subview"), build));
  }
  if (const std::string* embed = text(node, "embed")) {
    scene(*embed);  // an unknown scene fails here, before anything is half made
    build.embeds.emplace_back(view, *embed);
  }
  // Headers and footers are built with the same state, so their outlets and actions bind like any
  // subview's.
  if (auto table = std::dynamic_pointer_cast<TableView>(view)) {
    // Headers and footers keep their own height; without a frame they are one row tall.
    const auto supplementary = [&](const Value& entry, const char* what) {
      const auto& definition = dictionary(entry, what);
      auto built = buildView(definition, build);
      if (!definition.contains("frame")) {
        built->setFillsSuperview(false);
        // Uses the table's frame width at this point, for example 0, 0, 375, 44 for a table 375
        // wide.
        built->setFrame(Rect::make(0, 0, table->frame().width(), 44));
      }
      return built;
    };
    if (const Value* header = node.find("header"))
      table->setTableHeaderView(supplementary(*header, "a table header"));
    if (const Value* footer = node.find("footer"))
      table->setTableFooterView(supplementary(*footer, "a table footer"));
    // Prototypes are registered with the scene's controller as the target for their actions.
    registerPrototypes(*table, node, build.controller);
  }
  return view;
}

// Registers a cell factory for each prototype under its reuse identifier. Nothing is built until
// the table asks for a cell.
void Storyboard::registerPrototypes(TableView& table, const Dictionary& node,
                                    const std::shared_ptr<ViewController>& owner) {
  const Array* prototypes = list(node, "prototypes");
  if (!prototypes) return;
  // The factories hold only weak references, so tables that keep them do not keep the storyboard
  // or the controller alive.
  std::weak_ptr<Storyboard> weakSelf = shared_from_this();
  std::weak_ptr<ViewController> weakOwner = owner;
  for (const auto& entry : *prototypes) {
    const auto& prototype = dictionary(entry, "a prototype cell");
    const std::string* reuse = text(prototype, "reuseIdentifier");
    if (!reuse) fail("storyboard '" + name_ + "': a prototype cell has no reuse identifier");
    // The default factory makes a plain TableViewCell. A registered class replaces it.
    CellFactory factory = [](TableViewCell::Style style, const std::string& identifier) {
      return Responder::make<TableViewCell>(style, identifier);
    };
    if (const std::string* className = text(prototype, "class")) {
      auto registered = ClassRegistry<CellFactory>::shared().find(*className);
      if (!registered) fail("Unknown class " + *className + " in storyboard '" + name_ + "'");
      factory = *registered;
    }
    const std::string* styleName = text(prototype, "style");
    // The style is resolved once at registration, and an unknown style name raises there, not when
    // a cell is made.
    const auto style = styleName ? cellStyle(*styleName) : TableViewCell::Style::kDefault;
    // The lambda keeps its own copy of the prototype node and reads it again for every cell.
    table.registerCell(
        *reuse, [weakSelf, weakOwner, factory, style, prototype](const std::string& identifier) {
          // The cell gets the identifier the table passes and the style fixed at registration.
          auto cell = factory(style, identifier);
          auto storyboard = weakSelf.lock();
          auto controller = weakOwner.lock();
          // If either the storyboard or the controller is gone, the bare cell is returned without
          // properties, subviews or awakeFromNib.
          if (!storyboard || !controller) return cell;
          // A "height" key sets a frame at the origin with a fixed width of 320 and that height,
          // before applyProperties reads the node.
          if (auto height = number(prototype, "height")) cell->setFrame(Rect::make(0, 0, 320, *height));
          storyboard->applyProperties(*cell, prototype);
          // Outlets inside the cell bind to the cell itself, while actions and gestures still
          // target the controller.
          Build build{controller, cell, {}};
          if (const Array* subviews = list(prototype, "subviews")) {
            for (const auto& subview : *subviews) {
              // Subviews go into the cell's content view, not the cell itself.
              cell->contentView()->addSubview(storyboard->buildView(dictionary(subview, "a subview"), build));
            }
          }
          // Called last, once every subview and outlet of the cell is in place.
          cell->awakeFromNib();
          return cell;
        });
  }
}

}  // namespace platform
