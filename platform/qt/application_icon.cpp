#include "platform/application_icon.h"

#include <QApplication>
#include <QIcon>

#include "platform/qt/render_p.h"

namespace vostrel::platform {

namespace {
std::shared_ptr<const Image> iconImage;
}  // namespace

void setApplicationIconImage(std::shared_ptr<const Image> image) {
  iconImage = std::move(image);
  // Every window made from now on shows it: in its title bar, in a task bar. It is no
  // icon of a panel's theme: its pixels are all there is.
  if (qApp)
    QApplication::setWindowIcon(iconImage ? qt::makeIcon(iconImage, /*named=*/false) : QIcon());
}

std::shared_ptr<const Image> applicationIconImage() { return iconImage; }

}  // namespace vostrel::platform
