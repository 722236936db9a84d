/*
 * Holds a swipe action's style, title, optional background colour and handler. Construction goes
 * through rowActionWithStyle, because the public constructor needs the private Token.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/IndexPath.h"

namespace platform {

// One of the actions a swiped row offers, with its handler.
class TableViewRowAction : public Object, public std::enable_shared_from_this<TableViewRowAction> {
  // Only members can name Token, so outside code must use the factory, which keeps every action in
  // a shared_ptr as perform's shared_from_this requires.
  struct Token {};

 public:
  // kDefault and kDestructive share the value 0, so they compare equal.
  enum class Style : long { kDefault = 0, kDestructive = 0, kNormal = 1 };
  using Handler = std::function<void(const std::shared_ptr<TableViewRowAction>&, const IndexPath&)>;

  static std::shared_ptr<TableViewRowAction> rowActionWithStyle(Style style, std::string title,
                                                                Handler handler);
  TableViewRowAction(Token, Style style, std::string title, Handler handler)
      : style_(style), title_(std::move(title)), handler_(std::move(handler)) {}

  Style style() const { return style_; }
  const std::string& title() const { return title_; }
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; }
  // The user chose the action for the row.
  void perform(const IndexPath& indexPath);

 private:
  Style style_;
  std::string title_;
  std::optional<Color> backgroundColor_;
  // May be empty; perform then does nothing.
  Handler handler_;
};

}  // namespace platform
