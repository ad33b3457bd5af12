#include "presentation/alert.h"

#include <new>

#include "platform/alert.h"
#include "platform/application.h"
#include "presentation/shown_text.h"

namespace vostrel::presentation {

namespace {
constexpr const char* kOk = "OK";
constexpr const char* kInstall = "Install";
constexpr const char* kCancel = "Cancel";
constexpr const char* kDetailNotShown = "There is not enough memory to show this message.";
}  // namespace

int alert(const std::string& title, const std::string& detail, bool confirm) {
  platform::Alert box;
  box.setMessageText(title);
  // The platform is handed only what is shown, never the whole of a long output.
  try {
    box.setInformativeText(shownDetail(detail));
  } catch (const std::bad_alloc&) {
    box.setInformativeText(kDetailNotShown);
  }
  box.addButton(confirm ? kInstall : kOk);
  if (confirm) box.addButton(kCancel);
  platform::activateIgnoringOtherApps();
  return box.runModal();
}

}  // namespace vostrel::presentation
