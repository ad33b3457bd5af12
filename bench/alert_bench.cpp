// How long an alert takes to lay out and show with informative texts of several sizes,
// on Qt's offscreen platform: Vostrel's alert window against the QMessageBox it
// replaced, measured in the same run. Texts come in two shapes: lines of launcher
// output, and one line with no break at all.
//
//   alert-bench [--short]
//
// Run it on two cores, as CI does:  taskset -c 0,1 build/bench/bench/alert-bench
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/qt/alert_window_p.h"

namespace {

// A failing launcher's output: numbered lines of about 70 characters.
QString outputLines(qsizetype bytes) {
  QString text;
  text.reserve(bytes + 128);
  for (int n = 1; text.size() < bytes; ++n)
    text +=
        QStringLiteral("step %1: error: cannot fetch https://example.invalid/tarnwick/2.3.0/%1\n")
            .arg(n);
  text.truncate(bytes);
  return text;
}

QString oneLine(qsizetype bytes) {
  QString text;
  text.reserve(bytes);
  while (text.size() < bytes) text += QStringLiteral("0123456789abcdef");
  text.truncate(bytes);
  return text;
}

// From construction to the first frame painted: the alert is laid out, mapped and drawn.
template <typename Window>
void showOnce(Window& window) {
  window.show();
  window.repaint();
  QCoreApplication::processEvents();
  window.hide();
}

double timeVostrel(const QString& text) {
  QElapsedTimer timer;
  timer.start();
  vostrel::platform::qt::AlertWindow window(QStringLiteral("Update failed"), text,
                                            {QStringLiteral("OK")});
  showOnce(window);
  return double(timer.nsecsElapsed()) / 1e6;
}

double timeMessageBox(const QString& text) {
  QElapsedTimer timer;
  timer.start();
  QMessageBox box;
  box.setTextFormat(Qt::PlainText);
  box.setText(QStringLiteral("Update failed"));
  box.setInformativeText(text);
  box.addButton(QStringLiteral("OK"), QMessageBox::ActionRole);
  showOnce(box);
  return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string sizeText(qsizetype bytes) {
  char buffer[32];
  if (bytes >= (1 << 20))
    std::snprintf(buffer, sizeof buffer, "%lld MiB", (long long)(bytes >> 20));
  else
    std::snprintf(buffer, sizeof buffer, "%lld KiB", (long long)(bytes >> 10));
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  // The message box lays out its whole text in a label: past this size it takes
  // minutes, and the figure is clear long before.
  constexpr qsizetype kLargestForMessageBox = 256 << 10;
  // Beyond a second of layout an alert holds the parent watch noticeably.
  constexpr double kBudgetMs = 1000;
  const std::vector<qsizetype> sizes =
      quick ? std::vector<qsizetype>{4 << 10, 64 << 10}
            : std::vector<qsizetype>{4 << 10,   8 << 10, 16 << 10, 64 << 10, 256 << 10,
                                     512 << 10, 1 << 20, 4 << 20,  16 << 20};
  const int trials = quick ? 1 : 5;

  struct Shape {
    const char* name;
    QString (*make)(qsizetype);
  };
  const Shape shapes[] = {{"lines", outputLines}, {"one line", oneLine}};

  // One untimed alert first: fonts and styles load once per process.
  timeVostrel(outputLines(1024));
  timeMessageBox(outputLines(1024));

  std::printf("%-9s %-8s %12s %14s %7s\n", "text", "shape", "alert ms", "QMessageBox ms", "ratio");
  for (const Shape& shape : shapes) {
    qsizetype largestInBudget = 0;
    for (qsizetype bytes : sizes) {
      const QString text = shape.make(bytes);
      std::vector<double> ours, theirs;
      const bool baseline = bytes <= kLargestForMessageBox;
      for (int i = 0; i < trials; ++i) {
        ours.push_back(timeVostrel(text));
        if (baseline) theirs.push_back(timeMessageBox(text));
      }
      const double mine = median(ours);
      if (mine < kBudgetMs) largestInBudget = std::max(largestInBudget, bytes);
      if (baseline) {
        const double other = median(theirs);
        std::printf("%-9s %-8s %12.1f %14.1f %7.3f\n", sizeText(bytes).c_str(), shape.name, mine,
                    other, mine / other);
      } else {
        std::printf("%-9s %-8s %12.1f %14s %7s\n", sizeText(bytes).c_str(), shape.name, mine, "-",
                    "-");
      }
      std::fflush(stdout);
    }
    std::printf("largest %s text under %.0f ms: %s\n", shape.name, kBudgetMs,
                largestInBudget ? sizeText(largestInBudget).c_str() : "none");
  }
  return 0;
}
