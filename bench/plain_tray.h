#pragma once

#include <QPainter>
#include <QPixmap>

// The icon of the bench's own Qt trays (baseline-tray, click-peer): a black lens.
namespace bench {

inline QPixmap plainTrayPixmap() {
  QPixmap pixmap(22, 18);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::black);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QRectF(1, 5, 20, 8));
  return pixmap;
}

}  // namespace bench
