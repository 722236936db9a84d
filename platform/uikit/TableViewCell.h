#pragma once

#include <memory>
#include <string>

#include "platform/uikit/Label.h"
#include "platform/uikit/View.h"

namespace platform {

// A row of a table: a content view with a text label (and a detail label in the styles that have one),
// a reuse identifier, selection and an accessory view. Reused cells keep their state.
class TableViewCell : public View {
 public:
  enum class Style : long { kDefault = 0, kValue1 = 1, kValue2 = 2, kSubtitle = 3 };
  enum class SelectionStyle : long { kNone = 0, kBlue = 1, kGray = 2, kDefault = 3 };
  enum class EditingStyle : long { kNone = 0, kDelete = 1, kInsert = 2 };

  TableViewCell(Passkey key, Style style, std::string reuseIdentifier)
      : View(key, Rect::make(0, 0, 320, 44)),
        cellStyle_(style),
        reuseIdentifier_(std::move(reuseIdentifier)) {}
  std::string kind() const override { return "cell"; }

  Style cellStyle() const { return cellStyle_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  const std::shared_ptr<View>& contentView() const { return contentView_; }
  const std::shared_ptr<Label>& textLabel() const { return textLabel_; }
  // None in the default style.
  const std::shared_ptr<Label>& detailTextLabel() const { return detailTextLabel_; }

  SelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(SelectionStyle style) { selectionStyle_ = style; }
  EdgeInsets separatorInset() const { return separatorInset_; }
  void setSeparatorInset(EdgeInsets insets) { separatorInset_ = insets; }
  const std::shared_ptr<View>& accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<View> view);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated);

  // Called when the table hands the cell out again; the cell keeps everything it does not reset here.
  virtual void prepareForReuse() {}
  // Called once its storyboard outlets are connected.
  virtual void awakeFromNib() {}

  void layoutSubviews() override;

 protected:
  void didMake() override;

 private:
  Style cellStyle_;
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_;
  std::shared_ptr<Label> detailTextLabel_;
  std::shared_ptr<View> accessoryView_;
  SelectionStyle selectionStyle_ = SelectionStyle::kDefault;
  EdgeInsets separatorInset_{0, 15, 0, 0};
  bool selected_ = false;
};

}  // namespace platform
