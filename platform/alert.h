#pragma once

#include <memory>
#include <string>

// A modal alert: message, informative text and buttons added left to right.
namespace vostrel::platform {

class Alert {
 public:
  struct Impl;

  static constexpr int firstButtonReturn = 1000;

  Alert();
  ~Alert();
  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;

  void setMessageText(const std::string& text);
  void setInformativeText(const std::string& text);
  void addButton(const std::string& title);

  // Runs application-modal on the main thread until a button is pressed; returns
  // firstButtonReturn + the button's index. Closing the window any other way answers
  // as the last button added (for a confirmation: "Cancel").
  int runModal();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostrel::platform
