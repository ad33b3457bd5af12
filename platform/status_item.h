#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The status item in the panel, its button and its menu. Every state that is set can
// be read back, so tests see what a panel would show.
namespace vostrel::platform {

class Image;

class MenuEntry {
 public:
  struct Impl;

  static std::shared_ptr<MenuEntry> make(const std::string& title);
  static std::shared_ptr<MenuEntry> separator();
  ~MenuEntry();

  // The target and action: called on the main thread when the entry is chosen.
  void setAction(std::function<void()> action);
  bool hasAction() const;

  void setTitle(const std::string& title);
  std::string title() const;
  void setEnabled(bool enabled);
  bool enabled() const;
  void setHidden(bool hidden);
  bool hidden() const;
  bool isSeparator() const;

  // Chooses the entry as a click in the menu would: nothing happens while it is
  // disabled or hidden, or while a modal alert runs.
  void choose();

 private:
  explicit MenuEntry(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Menu {
 public:
  struct Impl;

  static std::shared_ptr<Menu> make();
  ~Menu();

  // The menu keeps the entry for as long as it lives.
  void addEntry(std::shared_ptr<MenuEntry> entry);
  const std::vector<std::shared_ptr<MenuEntry>>& entries() const;

 private:
  explicit Menu(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What the panel shows of the item: its picture, tooltip and accessibility label (on a
// StatusNotifier host the label is the item's title).
class StatusButton {
 public:
  struct Impl;

  ~StatusButton();

  void setImage(std::shared_ptr<Image> image);
  std::shared_ptr<Image> image() const;
  void setToolTip(const std::string& text);
  std::string toolTip() const;
  void setAccessibilityLabel(const std::string& text);
  std::string accessibilityLabel() const;

 private:
  explicit StatusButton(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class StatusItem {
 public:
  struct Impl;

  // A new item of square length in the system's panel; it shows once it has a menu.
  static std::unique_ptr<StatusItem> create();
  ~StatusItem();

  // May be null: an item without a button shows no picture, tooltip or label.
  StatusButton* button();
  // The item keeps the menu; a click on the item opens it.
  void setMenu(std::shared_ptr<Menu> menu);
  Menu* menu() const;

 private:
  explicit StatusItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostrel::platform
