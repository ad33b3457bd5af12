// The menu's exporter (com.canonical.dbusmenu) given what a host may send: any method
// name on any of its interfaces, arguments of any count and type (the right ones, near
// misses, values D-Bus cannot carry), ids in and out of range, any event name, any
// property names; between the calls the menu's entries change as the controller changes
// them. Each answer is held against a plain reading of the protocol, and every click the
// exporter lets through against the one rule: a "clicked" event of the right types on an
// enabled, visible entry that is no separator.
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/qt/dbus_menu_p.h"

namespace {

using vostrel::platform::qt::DBusMenu;
using vostrel::platform::qt::DBusMenuEvent;
using vostrel::platform::qt::DBusMenuItemProperties;
using vostrel::platform::qt::DBusMenuLayout;
using vostrel::platform::qt::ExportedEntry;

// Aborting is what makes libFuzzer keep the input as a crash; the message names the check that
// failed.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "dbus menu: %s\n", what);
  std::abort();
}

// Unlike assert(), this also checks in builds with NDEBUG, so the fuzz target behaves the same
// however it is built.
void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// The input, read a piece at a time; zeros once it runs out.
class Input {
 public:
  // Only borrows the bytes, so an Input must not outlive the call that was handed them.
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  // At the end it returns 0 and stays put, so a half-read call still completes: number() then
  // gives -1, text() gives "clicked" and argument() takes its case 0.
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::int32_t number() {
    // Mostly small ids, now and then anything.
    const std::uint8_t kind = byte();
    // Gives -1 to 10. With at most nine entries (ids 1 to 9, the root 0), this hits real ids
    // often, while -1 and 10 are out of range for any menu. A kind of 13 gives id 0.
    if (kind < 200) return std::int32_t(kind % 12) - 1;
    std::uint32_t value = 0;
    // Big-endian, and built unsigned so that the shifts cannot overflow a signed value: FF FF FF
    // FE becomes -2.
    for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
    return std::int32_t(value);
  }
  QString text() {
    // Event names, property names and near misses of "clicked" in case and trailing space, which
    // must not count as clicks. The index wraps at 17 words, so kind 16 is "clicked " and kind 17
    // is "clicked" again.
    static const char* const kWords[] = {"clicked", "hovered", "opened", "closed", "label",
                                         "enabled", "visible", "type", "children-display",
                                         "Version", "Status", "TextDirection", "IconThemePath",
                                         "com.canonical.dbusmenu", "", "Clicked", "clicked "};
    const std::uint8_t kind = byte();
    if (kind < 160) return QString::fromLatin1(kWords[kind % std::size(kWords)]);
    // At most 23 bytes of anything. fromUtf8 puts U+FFFD where they are not UTF-8, so the result
    // can hold tabs, underscores and NULs but stays a proper string.
    const std::size_t length = byte() % 24;
    QByteArray bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.append(char(byte()));
    return QString::fromUtf8(bytes);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The menu the exporter shows: entries as the input says, and the clicks that reached them.
class Source : public vostrel::platform::qt::DBusMenuSource {
 public:
  // Public because the fuzz loop changes entries directly and then tells the menu. Positions here
  // count from 0, while ids on the bus count from 1, with 0 for the root.
  std::vector<ExportedEntry> entries;
  // Index of the entry to the number of clicks that reached it, in the same form as
  // expectedClicks() returns, so the two maps compare directly.
  std::map<int, int> clicks;

  int count() const override { return int(entries.size()); }
  ExportedEntry entry(int index) const override {
    require(index >= 0 && index < count(), "asked for an entry that is not there");
    return entries[std::size_t(index)];
  }
  void clicked(int index) override {
    // Has to come before the increment: operator[] would quietly add a bad index to the map.
    require(index >= 0 && index < count(), "a click on an entry that is not there");
    ++clicks[index];
  }
};

// One argument of a type chosen by the input. Some are types the menu's methods take, some are
// close to them (a bare int, a double, a 64-bit integer), and an invalid QVariant or a QObjectList
// has no D-Bus form at all.
QVariant argument(Input& in) {
  switch (in.byte() % 16) {
    case 0: return in.number();
    case 1: return std::uint32_t(in.number());
    case 2: return in.text();
    case 3: return QVariant::fromValue(QDBusVariant(QVariant(in.number())));
    case 4: return QVariant::fromValue(QDBusVariant(QVariant(in.text())));
    case 5: {
      QStringList names;
      for (int n = in.byte() % 4; n > 0; --n) names << in.text();
      return names;
    }
    case 6: {
      QList<int> ids;
      for (int n = in.byte() % 5; n > 0; --n) ids << in.number();
      return QVariant::fromValue(ids);
    }
    case 7: {
      QList<DBusMenuEvent> events;
      // The braces fix the order of evaluation from left to right, so the id, name and timestamp
      // take their bytes in the same order with any compiler and a saved input replays the same.
      for (int n = in.byte() % 5; n > 0; --n)
        events.push_back({in.number(), in.text(), QDBusVariant(QVariant(0)), std::uint32_t(in.byte())});
      return QVariant::fromValue(events);
    }
    case 8: return bool(in.byte() & 1);
    case 9: return double(in.number());
    case 10: return QByteArray(int(in.byte() % 8), 'x');
    case 11: return QVariant();
    case 12: return QVariant::fromValue(QObjectList());
    case 13: return QVariant::fromValue(QList<DBusMenuItemProperties>{{in.number(), {}}});
    case 14: return QVariantList{in.number()};
    default: return qlonglong(in.number());
  }
}

// The arguments as the protocol wants them for a method, with one thing changed now and
// then, so the input reaches the handling behind the checks of types.
QVariantList wellFormed(const QString& method, Input& in) {
  // Event's third argument has to be a QDBusVariant; a plain int here would have the wrong type
  // and the call could not click.
  const QVariant data = QVariant::fromValue(QDBusVariant(QVariant(0)));
  if (method == QLatin1String("GetLayout")) {
    QStringList names;
    for (int n = in.byte() % 3; n > 0; --n) names << in.text();
    // Only the types are right. The id may still be unknown and the depth may be negative or huge,
    // which is what the handling behind the type checks has to cope with.
    return {in.number(), in.number(), names};
  }
  if (method == QLatin1String("Event")) return {in.number(), in.text(), data, std::uint32_t(in.byte())};
  if (method == QLatin1String("GetProperty")) return {in.number(), in.text()};
  if (method == QLatin1String("AboutToShow")) return {in.number()};
  // Methods without a shape above get zero to three arguments of any type. EventGroup is well
  // formed when one argument comes out as case 7 of argument(), GetGroupProperties when case 6 is
  // followed by case 5.
  QVariantList fallback;
  for (int n = in.byte() % 4; n > 0; --n) fallback << argument(in);
  return fallback;
}

// What a label says as a dbusmenu panel shows it: "__" is '_', a lone '_' marks the next.
QString shown(const QString& label) {
  // Traced: "a__b_c" gives "a_bc", since the pair yields one underscore and the lone one is
  // dropped. A lone underscore at the very end is dropped too.
  QString out;
  for (qsizetype i = 0; i < label.size(); ++i) {
    if (label[i] == QLatin1Char('_')) {
      if (i + 1 < label.size() && label[i + 1] == QLatin1Char('_')) out += label[++i];
      continue;
    }
    out += label[i];
  }
  return out;
}

// Holds the properties sent for one id against the source. An empty names list asks for all of
// them. The id must already be known to lie between 0 and count(), because it indexes the entries
// below.
void checkProperties(const Source& source, int id, const QVariantMap& properties,
                     const QStringList& names) {
  for (auto at = properties.begin(); at != properties.end(); ++at)
    require(names.isEmpty() || names.contains(at.key()), "a property that was not asked for");
  // Whether the caller asked for this property; only then is its absence a failure.
  const auto has = [&](const char* name) { return names.isEmpty() || names.contains(QLatin1String(name)); };
  if (id == 0) {
    // Compared both ways: the property must be there when asked for and missing when not.
    require(properties.contains(QStringLiteral("children-display")) == has("children-display"),
            "the root's children-display");
    return;
  }
  const ExportedEntry& entry = source.entries[std::size_t(id - 1)];
  // A missing key gives an invalid QVariant, which equals neither true nor false, so leaving the
  // property out fails as well as sending the wrong value.
  if (has("visible")) require(properties.value(QStringLiteral("visible")) == entry.visible, "visible");
  if (entry.separator) {
    if (has("type")) require(properties.value(QStringLiteral("type")) == QLatin1String("separator"), "type");
    // Holds even when the label was asked for by name. Nothing is demanded of "enabled" on a
    // separator, hence the return before that check.
    require(!properties.contains(QStringLiteral("label")), "a separator with a label");
    return;
  }
  if (has("enabled")) require(properties.value(QStringLiteral("enabled")) == entry.enabled, "enabled");
  if (has("label")) {
    QString title = entry.title;
    // A tab in a title is expected to reach the panel as a space.
    title.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // The label is read back as a panel would show it. A title "a_b" therefore has to be sent as
    // "a__b"; sent as it stands it would show as "ab".
    require(shown(properties.value(QStringLiteral("label")).toString()) == title,
            "the label does not show the title");
  }
}

// The clicks a call may make, by the rule, given the source as it was.
std::map<int, int> expectedClicks(const Source& source, const QDBusMessage& call) {
  std::map<int, int> clicks;
  const auto deliver = [&](int id, const QString& name) {
    // The root's id 0, negative ids and ids past the last entry reach nothing. The name must match
    // exactly, so "Clicked" is no click.
    if (name != QLatin1String("clicked") || id < 1 || id > source.count()) return;
    const ExportedEntry& entry = source.entries[std::size_t(id - 1)];
    if (!entry.separator && entry.enabled && entry.visible) ++clicks[id - 1];
  };
  const QVariantList args = call.arguments();
  // D-Bus lets a method call leave out its interface, so an empty one counts as the menu's own.
  const bool ours = call.interface().isEmpty() || call.interface() == QLatin1String("com.canonical.dbusmenu");
  if (!ours) return clicks;
  // The types are compared exactly because QVariant converts freely: toInt() would turn a double
  // 1.0 into id 1 and make a click of a malformed call.
  if (call.member() == QLatin1String("Event") && args.size() == 4 &&
      args[0].metaType() == QMetaType::fromType<int>() &&
      args[1].metaType() == QMetaType::fromType<QString>() &&
      args[2].metaType() == QMetaType::fromType<QDBusVariant>() &&
      args[3].metaType() == QMetaType::fromType<std::uint32_t>())
    deliver(args[0].toInt(), args[1].toString());
  // Events are judged one by one: an unknown id does not stop those after it, and the same entry
  // clicked twice in a group counts 2.
  if (call.member() == QLatin1String("EventGroup") && args.size() == 1 &&
      args[0].metaType() == QMetaType::fromType<QList<DBusMenuEvent>>())
    for (const DBusMenuEvent& event : args[0].value<QList<DBusMenuEvent>>()) deliver(event.id, event.name);
  return clicks;
}

// Checks the form of a reply and then its content against the source. The signature is checked
// before arguments are taken out by index and type, since the later reads rely on it.
void checkAnswer(const Source& source, const DBusMenu& menu, const QDBusMessage& call,
                 const QDBusMessage& reply) {
  require(reply.type() == QDBusMessage::ReplyMessage || reply.type() == QDBusMessage::ErrorMessage,
          "neither a reply nor an error");
  // An error is accepted for any call here; whether the call clicked something is judged
  // separately by the caller.
  if (reply.type() != QDBusMessage::ReplyMessage) return;
  const QString signature = vostrel::platform::qt::signatureOf(reply.arguments());
  const QString member = call.member();
  if (call.interface() == QLatin1String("org.freedesktop.DBus.Properties")) return;
  if (member == QLatin1String("GetLayout")) {
    require(signature == QLatin1String("u(ia{sv}av)"), "GetLayout's reply");
    require(reply.arguments()[0].toUInt() == menu.revision(), "GetLayout's revision");
    const int parent = call.arguments()[0].toInt();
    const int depth = call.arguments()[1].toInt();
    const QStringList names = call.arguments()[2].toStringList();
    require(parent >= 0 && parent <= source.count(), "a layout of an unknown id");
    const auto layout = reply.arguments()[1].value<DBusMenuLayout>();
    require(layout.id == parent, "the layout's id");
    checkProperties(source, parent, layout.properties, names);
    // Entries have no submenus, so only the root has children, and only when the depth is not 0.
    // With four entries, parent 0 gives 4 at depth -1 or 1 and 0 at depth 0; parent 2 gives 0.
    const std::size_t children = parent == 0 && depth != 0 ? std::size_t(source.count()) : 0;
    require(layout.children.size() == children, "the layout's children");
    for (std::size_t i = 0; i < children; ++i) {
      // Children come in the order of the entries, invisible ones included, so the child at index
      // 0 has id 1.
      require(layout.children[i].id == int(i) + 1, "a child's id");
      require(layout.children[i].children.empty(), "an entry with children");
      checkProperties(source, int(i) + 1, layout.children[i].properties, names);
    }
  } else if (member == QLatin1String("GetGroupProperties")) {
    require(signature == QLatin1String("a(ia{sv})"), "GetGroupProperties' reply");
    // Only the items that came back are judged; an id that was asked for and left out is no
    // failure.
    for (const auto& item : reply.arguments()[0].value<QList<DBusMenuItemProperties>>()) {
      require(item.id >= 0 && item.id <= source.count(), "properties of an unknown id");
      checkProperties(source, item.id, item.properties, call.arguments()[1].toStringList());
    }
  } else if (member == QLatin1String("GetProperty")) {
    require(signature == QLatin1String("v"), "GetProperty's reply");
  } else if (member == QLatin1String("Event")) {
    require(signature.isEmpty(), "Event's reply");
  } else if (member == QLatin1String("EventGroup")) {
    require(signature == QLatin1String("ai"), "EventGroup's reply");
  } else if (member == QLatin1String("AboutToShow")) {
    require(signature == QLatin1String("b"), "AboutToShow's reply");
  } else if (member == QLatin1String("AboutToShowGroup")) {
    require(signature == QLatin1String("aiai"), "AboutToShowGroup's reply");
  }
}

// Method and interface are picked independently, so these names also turn up on interfaces they do
// not belong to.
const char* const kMethods[] = {"GetLayout",  "GetGroupProperties", "GetProperty",
                                "Event",      "EventGroup",         "AboutToShow",
                                "AboutToShowGroup", "Get",          "GetAll",
                                "Set",        "Introspect",         "Click"};
const char* const kInterfaces[] = {"com.canonical.dbusmenu", "", "org.freedesktop.DBus.Properties",
                                   "org.freedesktop.DBus.Introspectable", "org.example.Menu"};

}  // namespace

// libFuzzer calls this once before the first input. The application is static so it outlives all
// inputs, and it is built on libFuzzer's own argc and argv, which QCoreApplication needs for its
// whole life.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // QtDBus's types need the application's meta-type system, not a bus.
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  Source source;
  // Zero to nine entries; an empty menu is a case of its own.
  for (int n = in.byte() % 10; n > 0; --n) {
    const std::uint8_t flags = in.byte();
    source.entries.push_back({in.text(), bool(flags & 1), bool(flags & 2), bool(flags & 4)});
  }
  std::vector<QDBusMessage> sent;
  // The lambda and the menu refer to sent and source, so both have to be declared before the menu
  // and destroyed after it.
  DBusMenu menu(source, QStringLiteral("/MenuBar"), [&](const QDBusMessage& signal) { sent.push_back(signal); });

  // done() ends the loop, as reading past the end only yields zeros; the limit of 64 keeps a long
  // input from becoming a slow one.
  for (int steps = 0; !in.done() && steps < 64; ++steps) {
    const std::uint8_t op = in.byte();
    // One value of op in eight changes an entry. With no entries there is nothing to change and
    // the modulo below would divide by zero, so the step becomes a call instead.
    if (op >= 224 && source.count() > 0) {
      // The controller changes an entry; the exporter says so at the next flush.
      const int index = int(in.byte()) % source.count();
      ExportedEntry& entry = source.entries[std::size_t(index)];
      const uint before = menu.revision();
      // Leaves only the signals of this change for the checks below.
      sent.clear();
      if (op & 1) {
        entry.enabled = !entry.enabled;
        menu.enabledChanged(index);
      } else {
        entry.visible = !entry.visible;
        entry.title = in.text();
        // One call covers both the new visibility and the new title, and one LayoutUpdated is
        // expected for the two.
        menu.layoutChanged();
      }
      menu.flush();
      // The condition of ?: is the whole && expression: toggling a separator's enabled flag must
      // send nothing, any other change exactly one signal.
      require(sent.size() == ((op & 1) && entry.separator ? 0u : 1u), "not one signal for a change");
      // Only a layout change moves the revision; a change of the enabled flag leaves it as it was.
      require(menu.revision() == before + ((op & 1) ? 0 : 1), "the revision did not grow by one");
      for (const QDBusMessage& signal : sent) {
        if (signal.member() == QLatin1String("LayoutUpdated")) {
          // The 0 is the root's id: the whole layout is to be fetched again.
          require(signal.arguments() == QVariantList({menu.revision(), 0}), "LayoutUpdated's arguments");
        } else {
          require(signal.member() == QLatin1String("ItemsPropertiesUpdated"), "an unknown signal");
          const auto updated = signal.arguments()[0].value<QList<DBusMenuItemProperties>>();
          // Just the changed entry with just its enabled flag; an extra property or a second item
          // fails.
          require(updated.size() == 1 && updated[0].id == index + 1 &&
                      updated[0].properties == QVariantMap({{QStringLiteral("enabled"), entry.enabled}}),
                  "ItemsPropertiesUpdated's entries");
        }
      }
      continue;
    }
    // Remainders 0 to 11 pick a listed method, 12 to 15 a name from the input: op 18 gives
    // GetProperty.
    const QString method = op % 16 < std::size(kMethods) ? QLatin1String(kMethods[op % 16]) : in.text();
    const QString interface = QLatin1String(kInterfaces[in.byte() % std::size(kInterfaces)]);
    // No bus is involved: the message goes straight to answer(), so the address is only a
    // plausible one.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral(":1.9"), QStringLiteral("/MenuBar"), interface, method);
    QVariantList arguments;
    if (in.byte() & 1) {
      arguments = wellFormed(method, in);
    } else {
      for (int n = in.byte() % 6; n > 0; --n) arguments << argument(in);
    }
    call.setArguments(arguments);

    // Worked out before the call from the same entries that answer() will see. Clearing the old
    // clicks next makes the comparison cover this call alone.
    const std::map<int, int> expected = expectedClicks(source, call);
    source.clicks.clear();
    const QDBusMessage reply = menu.answer(call);
    checkAnswer(source, menu, call, reply);
    // Runs for error replies too, so a refused call must not have clicked anything. Comparing the
    // maps catches a wrong entry and a wrong number of clicks alike.
    require(source.clicks == expected, "a click went through where the rule lets none, or the other way");
  }
  return 0;
}
