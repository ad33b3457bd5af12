// GNOME Shell 43 on mutter's headless backend, with the AppIndicator extension as the
// StatusNotifier host. The shell runs in unsafe mode, so that org.gnome.Shell.Eval
// answers the test: its state (windows, focus, the top bar's item and its menu) is read
// there, and clicks and keys come from Clutter virtual devices made there, which go the
// way a real device's events do.
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/session/tray_names.h"
#include "tests/session/wayland_session.h"
#include "tests/session/wayland_session_p.h"

namespace desktop {

using namespace wayland;

namespace {

// The shell gets this name through --wayland-display, and startGnome() stores the same one in
// waylandDisplay_, so the shell and its clients agree on the socket.
constexpr const char* kShellSocket = "wayland-gnome";

// Settings, read through GLib's keyfile backend: the extension on (or not yet), no
// welcome tour, no lock, no banners over the top bar, no animations to wait for.
std::string settings(bool extension) {
  // The values are GVariant text, which is why strings carry their own single quotes. With
  // extension false the list comes out as [], which leaves the shell without a StatusNotifier
  // host.
  return "[org/gnome/shell]\n"
         "enabled-extensions=[" +
         (extension ? "'" + kAppIndicatorUuid + "'" : std::string()) +
         "]\n"
         "welcome-dialog-last-shown-version='99'\n"
         "[org/gnome/desktop/session]\n"
         "idle-delay=uint32 0\n"
         "[org/gnome/desktop/screensaver]\n"
         "lock-enabled=false\n"
         "[org/gnome/desktop/notifications]\n"
         "show-banners=false\n"
         "[org/gnome/desktop/interface]\n"
         "enable-animations=false\n";
}

// What the tests ask of the shell, kept in the shell as global._vostrelTest.
constexpr const char* kHelpers = R"JS((() => {
  const Clutter = imports.gi.Clutter, GLib = imports.gi.GLib, Meta = imports.gi.Meta;
  const PopupMenu = imports.ui.popupMenu;
  const seat = Clutter.get_default_backend().get_default_seat();
  const kinds = [Meta.WindowType.NORMAL, Meta.WindowType.DIALOG, Meta.WindowType.MODAL_DIALOG,
                 Meta.WindowType.UTILITY];
  const frame = actor => {
    const [x, y] = actor.get_transformed_position();
    const [w, h] = actor.get_transformed_size();
    return [Math.round(x), Math.round(y), Math.round(w), Math.round(h)];
  };
  const metaWindows = () => global.get_window_actors().map(a => a.meta_window);
  global._vostrelTest = {
    pointer: seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE),
    keyboard: seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE),
    indicator(service) {
      const key = Object.keys(Main.panel.statusArea)
                      .find(k => k.startsWith('appindicator-') && k.includes(service));
      return key ? Main.panel.statusArea[key] : null;
    },
    // Once shown: the shell has then given a new window the focus, or not.
    windows() {
      return global.get_window_actors()
          .filter(a => a.mapped)
          .map(a => a.meta_window)
          .filter(w => !w.is_override_redirect() && kinds.includes(w.get_window_type()))
          .map(w => {
            const x11 = w.get_client_type() === Meta.WindowClientType.X11;
            return {id: String(w.get_id()), pid: w.get_pid(), focused: w.has_focus(),
                    above: w.is_above(), x11, xid: x11 ? String(w.get_description()) : '',
                    cls: w.get_wm_class() || '', title: w.get_title() || ''};
          });
    },
    activate(id) {
      const w = metaWindows().find(w => String(w.get_id()) === id);
      if (!w) return false;
      // A time of now: an older one may lose to the window's own last one.
      w.activate(global.display.get_current_time_roundtrip());
      return true;
    },
    click(x, y, button) {
      const now = GLib.get_monotonic_time();
      this.pointer.notify_absolute_motion(now, x, y);
      this.pointer.notify_button(now + 1000, button, Clutter.ButtonState.PRESSED);
      this.pointer.notify_button(now + 40000, button, Clutter.ButtonState.RELEASED);
      return true;
    },
    key(code) {
      const now = GLib.get_monotonic_time();
      this.keyboard.notify_key(now, code, Clutter.KeyState.PRESSED);
      this.keyboard.notify_key(now + 30000, code, Clutter.KeyState.RELEASED);
      return true;
    },
    itemFrame(service) {
      const a = this.indicator(service);
      return a && a.visible && a.mapped ? frame(a) : null;
    },
    icon(service) {
      const a = this.indicator(service);
      if (!a) return null;
      const find = actor => {
        if (actor.gicon) return actor;
        for (const child of actor.get_children()) {
          const found = find(child);
          if (found) return found;
        }
        return null;
      };
      const shown = find(a);
      if (!shown) return null;
      let icon = shown.gicon;
      if (icon.get_icon) icon = icon.get_icon();
      if (!icon.get_pixels) return null;
      const bytes = icon.read_pixel_bytes().toArray();
      return {width: icon.get_width(), height: icon.get_height(), stride: icon.get_rowstride(),
              channels: icon.get_n_channels(), alpha: icon.get_has_alpha(),
              size: shown.icon_size || 0,
              pixels: Array.from(bytes, b => b.toString(16).padStart(2, '0')).join('')};
    },
    menu(service) {
      const a = this.indicator(service);
      if (!a || !a.menu || !a.menu.isOpen) return null;
      // Where its rows are once it has come to rest (it slides in from the bar).
      const box = a.menu.actor;
      if (box.translation_x !== 0 || box.translation_y !== 0 || box.opacity !== 255) return null;
      return {frame: frame(a.menu.actor),
              rows: a.menu._getMenuItems().filter(i => i.visible && i.mapped).map(i => {
                const [x, y, w, h] = frame(i);
                return {label: i.label ? i.label.text : '',
                        separator: i instanceof PopupMenu.PopupSeparatorMenuItem,
                        enabled: i.reactive, x: x + Math.round(w / 2), y: y + Math.round(h / 2)};
              })};
    },
  };
  return true;
})())JS";

// Takes the [x, y, width, height] arrays that the helpers' frame() makes. A value that is no array
// turns into an empty one, so it ends, like a wrong count, in a null rectangle that callers can
// test with isEmpty().
QRect rectOf(const QJsonValue& value) {
  const QJsonArray a = value.toArray();
  if (a.size() != 4) return {};
  return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

}  // namespace

// Makes a quoted literal that can be pasted into an expression for shellEval(). The JSON writer
// escapes quotes and backslashes, so the text cannot end the literal early: a"b becomes ["a\"b"]
// and, without the brackets, "a\"b". The array is there because a QJsonDocument holds only an
// array or an object at its top.
std::string wayland::jsString(const std::string& text) {
  const QByteArray quoted =
      QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
  // "[\"...\"]" without its brackets.
  return quoted.mid(1, quoted.size() - 2).toStdString();
}

// Runs expression in the shell and hands back its value. nullopt means that the call failed, the
// script failed or the answer was not JSON; a script that ran and yielded null gives a null
// QJsonValue instead. Callers that want a plain yes or no fold all of these into false with
// value_or(false).toBool().
std::optional<QJsonValue> WaylandSession::shellEval(const std::string& expression) const {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
      QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"));
  call << QString::fromStdString(expression);
  // Blocks the test for up to ten seconds, so a single round of a polling loop can take that long
  // when the shell hangs.
  const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
  // Eval answers with a success flag and a text. The count is tested before the flag is read,
  // because at() needs an index that exists.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2 ||
      !reply.arguments().at(0).toBool()) {
    return std::nullopt;
  }
  // The shell answers with the value as JSON, any JSON value.
  const QString text = reply.arguments().at(1).toString();
  // An empty text is an answer without a value, not a failure, so it must not become nullopt.
  if (text.isEmpty()) return QJsonValue();
  // Qt's parser wants an array or object at the top, while the shell may answer with a bare value.
  // Wrapped, true becomes [true], and element 0 is the value again.
  const QJsonDocument document =
      QJsonDocument::fromJson(QStringLiteral("[%1]").arg(text).toUtf8());
  // Text that does not parse leaves a null document, for which isArray() is false.
  if (!document.isArray() || document.array().isEmpty()) return std::nullopt;
  return document.array().at(0);
}

// Brings the shell up in a fixed order: the system bus and the settings file must exist before the
// process starts, and the helpers can go in only once Eval answers. The window, focus, key, click,
// item and menu methods below all go through global._vostrelTest, so they work only after this has
// returned true.
bool WaylandSession::startGnome() {
  // The shell's login manager code wants a system bus: one with nothing on it.
  makeUserDir(dir() / "system");
  // Held in a member, so the bus stays up for as long as the session and not just for this call.
  systemBus_ = std::make_unique<support::SessionBus>(dir() / "system");
  if (systemBus_->address().empty()) return fail("the stand-in system bus did not start");
  const auto keyfile = dir() / "home/.config/glib-2.0/settings/keyfile";
  // Written before the spawn, so the shell finds these settings when it starts. options_.panel
  // decides whether the extension is on; without it the helpers find no indicator, and the item
  // and menu methods return nullopt.
  writeFile(keyfile, settings(options_.panel));
  handOver(keyfile, 0644);

  SpawnOptions options;
  // Headless, the shell has no monitor of its own, so the virtual one provides the screen that
  // frames, clicks and screenshots refer to. Unsafe mode must stay on, as Eval refuses to run
  // scripts without it.
  options.argv = {"gnome-shell",
                  "--wayland",
                  "--headless",
                  "--virtual-monitor",
                  std::to_string(kWidth) + "x" + std::to_string(kHeight),
                  "--wayland-display",
                  kShellSocket,
                  "--unsafe-mode",
                  "--sm-disable"};
  // Both streams share one log, which the failure message below quotes.
  options.stdoutPath = options.stderrPath = dir() / "gnome-shell.log";
  compositor_ = spawn(options);
  waylandDisplay_ = kShellSocket;
  // Up once it answers and has finished starting; mutter picks XWayland's display
  // itself, a free one, and gives it to its children as DISPLAY.
  std::optional<QJsonValue> started;
  // The wait has two ways out: the shell is ready, or its process has ended, which saves waiting
  // for the deadline. The exited() test afterwards tells them apart. While the shell is starting
  // the script yields null, which is no array, and an unset DISPLAY reads as an empty string; both
  // keep the loop going.
  if (!eventually([&] {
        started = shellEval(
            "Main.layoutManager._startingUp ? null : [GLib.getenv('DISPLAY'), "
            "GLib.getenv('XAUTHORITY')]");
        return (started && started->isArray() && !started->toArray().at(0).toString().isEmpty()) ||
               compositor_.poll();
      }) ||
      compositor_.exited()) {
    return fail("gnome-shell did not start: " + readFile(dir() / "gnome-shell.log"));
  }
  // started still holds the answer of the last round. Only DISPLAY was checked to be non-empty; an
  // unset XAUTHORITY arrives as null and is stored as an empty string.
  display_ = started->toArray().at(0).toString().toStdString();
  xauthority_ = started->toArray().at(1).toString().toStdString();
  // Only the presence of an answer is tested: a script that throws gives nullopt, so no later call
  // meets a half-made helper object.
  if (!shellEval(kHelpers)) return fail("the shell did not take the tests' helpers");
  // It starts in the overview; the tests want the desktop.
  if (!eventually([&] {
        // The comma expression asks for the overview to be hidden and then yields whether it is
        // gone, so each round of the wait repeats the request.
        return shellEval("Main.overview.hide(), !Main.overview.visible").value_or(false).toBool();
      })) {
    return fail("the shell stayed in its overview");
  }
  return true;
}

// Keeps two cases apart: nullopt when the shell gave no usable answer, and an empty vector when it
// has no window to list. The helper passes over unmapped and override-redirect windows, so menus
// and tooltips of X11 programs do not appear.
std::optional<std::vector<WaylandWindow>> WaylandSession::gnomeWindows() const {
  const auto listed = shellEval("global._vostrelTest.windows()");
  if (!listed || !listed->isArray()) return std::nullopt;
  std::vector<WaylandWindow> out;
  for (const auto& entry : listed->toArray()) {
    const QJsonObject o = entry.toObject();
    WaylandWindow w;
    // Kept as the decimal text the shell sent, since activate() compares ids as strings.
    w.handle = o.value("id").toString().toStdString();
    w.pid = static_cast<pid_t>(o.value("pid").toInt());
    w.focused = o.value("focused").toBool();
    w.keptAbove = o.value("above").toBool();
    w.xwayland = o.value("x11").toBool();
    // Base 0 accepts the 0x prefix, so "0x1400003" becomes 20971523. A Wayland window has an empty
    // xid, which gives 0.
    w.x11Window = std::strtoul(o.value("xid").toString().toStdString().c_str(), nullptr, 0);
    w.appId = o.value("cls").toString().toStdString();
    w.title = o.value("title").toString().toStdString();
    out.push_back(std::move(w));
  }
  return out;
}

// True means that the window existed and its activation was requested, not that it has the focus
// yet; the focused field of a later gnomeWindows() shows that. A window closed in the meantime
// gives false.
bool WaylandSession::gnomeFocus(const WaylandWindow& window) const {
  // Window ids are numbers: nothing else goes into the expression.
  if (window.handle.empty() || window.handle.find_first_not_of("0123456789") != std::string::npos)
    return false;
  return shellEval("global._vostrelTest.activate('" + window.handle + "')").value_or(false).toBool();
}

// Sends a press and a release stamped 30 ms apart through the virtual keyboard. They go to
// whatever has the focus, so the caller has to settle that first.
bool WaylandSession::gnomeKey(const std::string& key) const {
  // Code 0 stands for a key without a code; the && below then returns false without asking the
  // shell.
  const int code = evdevCode(key);
  return code != 0 &&
         shellEval("global._vostrelTest.key(" + std::to_string(code) + ")").value_or(false).toBool();
}

// The helper first moves the pointer to the absolute position, then stamps the press 1 ms and the
// release 40 ms after the motion. True says that the events were sent; what they brought about has
// to be polled for separately. The integers need no quoting in the expression.
bool WaylandSession::gnomeClick(QPoint at, int button) const {
  return shellEval("global._vostrelTest.click(" + std::to_string(at.x()) + ", " +
                   std::to_string(at.y()) + ", " + std::to_string(button) + ")")
      .value_or(false)
      .toBool();
}

// The picture travels through a file: the shell saves it in a folder made for this call, and it is
// loaded from there. Each failure, be it of the call, the shell or the loading, ends in nullopt.
std::optional<QImage> WaylandSession::gnomeScreenshot() const {
  // The shell writes the file, as the session's user.
  const auto folder = userDir("shot");
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
      QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
  // The two flags leave out the pointer and the flash, so neither disturbs a comparison of pixels.
  call << false << false << QString::fromStdString((folder / "shot.png").string());
  const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
  std::optional<QImage> image;
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
      reply.arguments().at(0).toBool()) {
    QImage read((folder / "shot.png").c_str());
    // One fixed opaque format, so pixels of two screenshots compare without regard to how the file
    // stored them.
    if (!read.isNull()) image = read.convertToFormat(QImage::Format_RGB32);
  }
  // Reached on success and on failure alike; by now the picture is in memory and the file no
  // longer needed.
  std::filesystem::remove_all(folder);
  return image;
}

// nullopt covers an item that is absent, hidden or not yet given a size. The service name is text
// from outside this class, so it goes through jsString() before it enters the expression.
std::optional<QRect> WaylandSession::gnomeItemFrame(const Watcher::Item& item) const {
  const auto frame =
      shellEval("global._vostrelTest.itemFrame(" + jsString(item.service.toStdString()) + ")");
  if (!frame || !frame->isArray()) return std::nullopt;
  const QRect rect = rectOf(*frame);
  // An indicator can be mapped before it is laid out; an empty frame counts as not shown, so that
  // nobody clicks at its corner.
  if (rect.isEmpty()) return std::nullopt;
  return rect;
}

// Rebuilds the icon that the extension gave the shell, not a cut from the screen. The helper sends
// the pixel bytes as hex, two digits each, because the answer must be JSON. An icon known only by
// name has no pixels to send and gives nullopt.
std::optional<QImage> WaylandSession::gnomeItemImage(const Watcher::Item& item) const {
  const auto icon =
      shellEval("global._vostrelTest.icon(" + jsString(item.service.toStdString()) + ")");
  if (!icon || !icon->isObject()) return std::nullopt;
  const QJsonObject o = icon->toObject();
  const int width = o.value("width").toInt(), height = o.value("height").toInt();
  const int stride = o.value("stride").toInt(), channels = o.value("channels").toInt();
  const QByteArray pixels = QByteArray::fromHex(o.value("pixels").toString().toLatin1());
  // The last row may come without its padding, so it counts as width * 4 and not as a full stride:
  // 22 by 22 pixels with a stride of 96 need 96 * 21 + 88 = 2104 bytes. The loop below relies on
  // this check and on there being four channels.
  if (width <= 0 || height <= 0 || channels != 4 || !o.value("alpha").toBool() ||
      pixels.size() < qsizetype(stride) * (height - 1) + width * 4) {
    return std::nullopt;
  }
  // GdkPixbuf keeps R, G, B, A bytes, not premultiplied.
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows start a stride apart, which can be more than width * 4 when they are padded.
      const auto* p = reinterpret_cast<const uchar*>(pixels.constData()) + y * stride + x * 4;
      image.setPixel(x, y, qRgba(p[0], p[1], p[2], p[3]));
    }
  }
  return image;
}

// Returns the menu only while it is open and has come to rest, since the helper answers null
// during the slide; callers can poll this and then click on a row's centre at once.
std::optional<PanelMenu> WaylandSession::shellMenu(const Watcher::Item& item) const {
  const auto shown =
      shellEval("global._vostrelTest.menu(" + jsString(item.service.toStdString()) + ")");
  if (!shown || !shown->isObject()) return std::nullopt;
  PanelMenu menu;
  // The labels come from the shell itself, unlike the rows that menuRows() finds in a picture,
  // which have none.
  menu.labelled = true;
  menu.frame = rectOf(shown->toObject().value("frame"));
  for (const auto& entry : shown->toObject().value("rows").toArray()) {
    const QJsonObject o = entry.toObject();
    PanelMenu::Row row;
    row.label = o.value("label").toString();
    row.separator = o.value("separator").toBool();
    row.enabled = o.value("enabled").toBool();
    // The helper has already turned the row's frame into its centre: a row at x 100 with width 200
    // arrives as 200.
    row.centre = QPoint(o.value("x").toInt(), o.value("y").toInt());
    menu.rows.push_back(row);
  }
  // An open menu whose rows are not mapped yet counts as no menu, so polling goes on.
  if (menu.rows.empty()) return std::nullopt;
  return menu;
}

}  // namespace desktop
