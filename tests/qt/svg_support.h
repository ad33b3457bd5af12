/*
 * Turns an SVG icon file into plain values a test can compare, and path data into a Qt path.
 * readIcon goes once through the start elements, at whatever depth, and lists what it does not
 * expect instead of failing on it, so the test has to look at that list. Each data string it
 * gathers can then go to parsePath. Both return nullopt for input they cannot read.
 */
#pragma once

// The SVG files the build makes (tools/glyph-svg), read back: their paths, the fills and
// classes, and anything else they hold.
#include <QFile>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <optional>
#include <vector>

namespace svgtest {

// pathClasses, pathFills and data run in step: index i in each is the same path, with an empty
// string for a missing attribute. A side of 0 means no usable viewBox was found.
struct Icon {
  QString styleSheet;  // the text of <style id="current-color-scheme">
  QStringList pathClasses;
  QStringList pathFills;
  QStringList unexpected;  // other elements, strokes, inline styles
  std::vector<QString> data;
  double side = 0;
};

inline std::optional<Icon> readIcon(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  Icon icon;
  QXmlStreamReader xml(&in);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const auto attributes = xml.attributes();
    if (xml.name() == u"svg") {
      const QStringList box =
          attributes.value(QLatin1String("viewBox")).toString().split(QLatin1Char(' '));
      // The sides are compared as text: "0 0 22 22" gives 22, while "0 0 22 16" leaves side as it
      // was.
      if (box.size() == 4 && box[0] == u"0" && box[1] == u"0" && box[2] == box[3])
        icon.side = box[2].toDouble();
    } else if (xml.name() == u"style") {
      if (attributes.value(QLatin1String("id")) == u"current-color-scheme")
        icon.styleSheet = xml.readElementText();
      continue;
    } else if (xml.name() == u"path") {
      icon.pathClasses << attributes.value(QLatin1String("class")).toString();
      icon.pathFills << attributes.value(QLatin1String("fill")).toString();
      icon.data.push_back(attributes.value(QLatin1String("d")).toString());
    } else {
      icon.unexpected << xml.name().toString();
    }
    // Checked on known elements too, so a g with a style attribute adds both "g" and "style".
    for (const char* colour : {"stroke", "style"})
      if (attributes.hasAttribute(QLatin1String(colour))) icon.unexpected << QLatin1String(colour);
  }
  // A syntax error also ends the loop, so what was gathered up to there is discarded here.
  if (xml.hasError()) return std::nullopt;
  return icon;
}

// The path data this tool writes (M, L, C, Z with absolute coordinates) as a Qt path.
inline std::optional<QPainterPath> parsePath(const QString& data) {
  QPainterPath path;
  // SVG fills by the nonzero rule unless told otherwise; Qt's default is odd-even.
  path.setFillRule(Qt::WindingFill);
  QString spaced = data;
  // "M1 2L3 4Z" becomes the tokens M, 1, 2, L, 3, 4, Z.
  for (QChar command : {u'M', u'L', u'C', u'Z'})
    spaced.replace(command, QStringLiteral(" %1 ").arg(command));
  const QStringList tokens = spaced.simplified().split(QLatin1Char(' '));
  qsizetype i = 0;
  auto numbers = [&](int count) -> std::optional<std::vector<double>> {
    std::vector<double> out;
    for (int n = 0; n < count; ++n) {
      bool ok = false;
      if (i >= tokens.size()) return std::nullopt;
      out.push_back(tokens[i++].toDouble(&ok));
      if (!ok) return std::nullopt;
    }
    return out;
  };
  while (i < tokens.size()) {
    const QString command = tokens[i++];
    if (command == u"Z") {
      path.closeSubpath();
      continue;
    }
    // Every segment needs its own letter: in "L 1 2 3 4" the 3 is taken as a command and rejected.
    const int count = command == u"C" ? 6 : 2;
    const auto v = numbers(count);
    if (!v || (command != u"M" && command != u"L" && command != u"C")) return std::nullopt;
    if (command == u"M") path.moveTo((*v)[0], (*v)[1]);
    if (command == u"L") path.lineTo((*v)[0], (*v)[1]);
    if (command == u"C") path.cubicTo((*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]);
  }
  return path;
}

}  // namespace svgtest
