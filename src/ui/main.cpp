// dravoiso: the desktop program.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "drive/drive_layer.h"
#include "ui/image_views.h"
#include "ui/main_window.h"
#include "ui/startup.h"
#include "ui/ui_services.h"

int main(int argc, char** argv) {
  // Answered on the terminal, before any window or display is needed.
  QStringList words;
  for (int i = 1; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
  const QString reply = dravo::ui::CommandLineReply(words);
  if (!reply.isEmpty()) {
    std::fputs(reply.toLocal8Bit().constData(), stdout);
    return 0;
  }
  dravo::cdcInitialize();
  dravo::cdcReleaseDriveLetters();
  QApplication app(argc, argv);
  dravo::ui::SetUpApplicationNames();
  dravo::ui::SetUpIconTheme();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/dravoiso.svg")));

  dravo::ui::MainWindow window;
  dravo::ui::CloseOnSignals close_on_signals(&window);
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  // "/cdburner": the burn dialog alone, and the program ends with it.
  const bool burner_only = dravo::ui::IsBurnerSwitch(arguments);
  if (!burner_only) window.show();

  // A picture for documentation (tools/screenshot.sh): of the dialog or
  // window in front when there is one (DRAVO_SCREENSHOT_COMMAND names an
  // action of the window to run first; with DRAVO_SCREENSHOT_RETURN the
  // window it opened is then given the Return key), else of the window.
  if (const char* shot = std::getenv("DRAVO_SCREENSHOT")) {
    const QString path = QString::fromLocal8Bit(shot);
    auto front = [&window]() -> QWidget* {
      if (QWidget* dialog = QApplication::activeModalWidget()) return dialog;
      QWidget* found = &window;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w != &window && w->isVisible() && w->isWindow() && !(w->windowType() == Qt::Popup) &&
            !(w->windowType() == Qt::ToolTip))
          found = w;
      return found;
    };
    if (const char* command = std::getenv("DRAVO_SCREENSHOT_COMMAND")) {
      const QString name = QString::fromLocal8Bit(command);
      QTimer::singleShot(0, &window, [&window, name] {
        if (QAction* a = window.action(name)) a->trigger();
      });
      if (std::getenv("DRAVO_SCREENSHOT_RETURN")) {
        QTimer::singleShot(300, &window, [front] {
          QWidget* target = front()->focusWidget() ? front()->focusWidget() : front();
          QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
          QApplication::sendEvent(target, &press);
        });
      }
    }
    QTimer::singleShot(1500, &window, [path, front] {
      QWidget* shown = front();
      shown->grab().save(path);
      if (QApplication::activeModalWidget() == shown) shown->close();
      QApplication::quit();
    });
  }
  // Where scripted drags on a real display press and release
  // (tools/real_dnd.sh), written again every half second.
  QTimer probe;
  if (const char* file = std::getenv("DRAVO_DRAG_PROBE")) {
    const QString path = QString::fromLocal8Bit(file);
    QObject::connect(&probe, &QTimer::timeout, &window, [&window, path] {
      QSaveFile out(path);
      if (out.open(QIODevice::WriteOnly)) {
        out.write(window.DragProbeText().toUtf8());
        out.commit();
      }
    });
    probe.start(500);
  }
  window.Start(arguments);
  if (burner_only) return 0;
  return QApplication::exec();
}
