// dravoiso: the desktop program.
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdlib>

#include "drive/drive_layer.h"
#include "ui/image_views.h"
#include "ui/main_window.h"
#include "ui/ui_services.h"

int main(int argc, char** argv) {
  dravo::cdcInitialize();
  dravo::cdcReleaseDriveLetters();
  QApplication app(argc, argv);
  dravo::ui::SetUpApplicationNames();
  dravo::ui::SetUpIconTheme();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/dravoiso.svg")));

  dravo::ui::MainWindow window;
  window.show();
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  window.Start(arguments);

  // A picture of the window for documentation (tools/screenshot.sh).
  if (const char* shot = std::getenv("DRAVO_SCREENSHOT")) {
    const QString path = QString::fromLocal8Bit(shot);
    QTimer::singleShot(1500, &window, [&window, path] {
      window.grab().save(path);
      QApplication::quit();
    });
  }
  return QApplication::exec();
}
