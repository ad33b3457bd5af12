#include "presentation/alert.h"

#include "platform/alert.h"
#include "platform/application.h"

namespace presentation {

namespace {
constexpr const char* kOk = "OK";
constexpr const char* kInstall = "Install";
constexpr const char* kCancel = "Cancel";
}  // namespace

int alert(const std::string& title, const std::string& detail, bool confirm) {
  platform::Alert box;
  box.setMessageText(title);
  box.setInformativeText(detail);
  box.addButton(confirm ? kInstall : kOk);
  if (confirm) box.addButton(kCancel);
  platform::activateIgnoringOtherApps();
  return box.runModal();
}

}  // namespace presentation
