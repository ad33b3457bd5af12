#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/session/vostrel.h"
#include "tests/session/x11_session.h"

// The base of the tests that run vostrel in a private X desktop, and the checks they
// share.
namespace desktop {

class DesktopTest : public ::testing::Test {
 protected:
  virtual SessionOptions sessionOptions() const { return {}; }
  void SetUp() override;
  void TearDown() override;

  X11Session& session() { return *session_; }
  TempDir& scratch() { return scratch_; }

  // The item's menu once condition holds for it; fails the test at the deadline.
  std::vector<MenuEntry> menuWhen(
      const ItemView& item, const std::function<bool(const std::vector<MenuEntry>&)>& condition,
      const std::string& what);

 private:
  std::unique_ptr<X11Session> session_;
  TempDir scratch_{"test"};
};

// The item's menu once condition holds for it; fails the test at the deadline. For the
// bases of tests on any session.
std::vector<MenuEntry> menuWhen(const ItemView& item,
                                const std::function<bool(const std::vector<MenuEntry>&)>& condition,
                                const std::string& what);

// The X window id of a window the test's session listed.
inline unsigned long xid(const Window& window) { return X11Session::id(window); }

// The entry with label, or one that says it is missing.
MenuEntry find(const std::vector<MenuEntry>& menu, const QString& label);
// The seven entries as a panel must show them: the runtime label (disabled), Open
// Tarnwick, a separator, Check for Updates…, the install entry (shown, titled with the
// version, only while offered is not empty), a separator, Quit Tarnwick.
void expectSevenEntries(const std::vector<MenuEntry>& menu, const QString& runtimeLabel,
                        const QString& offered = {});
// For conditions that are polled, where a menu not read yet is no failure.
bool enabledIn(const std::vector<MenuEntry>& menu, const QString& label);
bool shownIn(const std::vector<MenuEntry>& menu, const QString& label);

// Every run ends with nothing said on either stream.
#define EXPECT_SILENT(vostrel)                  \
  do {                                          \
    EXPECT_EQ((vostrel).out(), "") << "stdout"; \
    EXPECT_EQ((vostrel).err(), "") << "stderr"; \
  } while (0)

}  // namespace desktop
