// Times the window's disc dialogs offscreen against the virtual drives that
// DRAVO_VIRTUAL_DRIVES names (the first one is used): from the click that
// starts the job to the dialog idle again, how often the gauge moved on
// the way, and with "cancel" how long Cancel took to end the job once the
// gauge had passed a quarter.
//   bench_gui_burn burn IMAGE [cancel]    burn IMAGE through the burn dialog
//   bench_gui_burn read OUT [cancel]      make OUT through "Make ISO from CDROM"
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "drive/drive_layer.h"
#include "ui/burn_dialog.h"
#include "ui/cdrom_dialogs.h"
#include "ui/image_views.h"

namespace {

// Watches a gauge from the event loop: counts the changes it shows and,
// when asked, clicks `cancel` once the gauge passes a quarter.
struct Watch {
  QProgressBar* gauge = nullptr;
  QPushButton* cancel = nullptr;
  int last = -1;
  int moves = 0;
  QElapsedTimer since_cancel;
  QTimer timer;

  void Start() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (gauge->value() != last) {
        last = gauge->value();
        ++moves;
      }
      if (cancel && !since_cancel.isValid() && gauge->maximum() > 100 &&
          gauge->value() > gauge->maximum() / 4) {
        since_cancel.start();
        cancel->click();
      }
    });
    timer.start(25);
  }
};

void Report(const char* what, qint64 ms, const Watch& w) {
  std::printf("%s: %lld ms, gauge moved %d times", what, static_cast<long long>(ms), w.moves);
  if (w.since_cancel.isValid())
    std::printf(", cancel took %lld ms", static_cast<long long>(w.since_cancel.elapsed()));
  std::printf("\n");
}

int Burn(const char* image, bool cancel) {
  dravo::ui::BurnDialog d(nullptr);
  d.show();
  if (d.drive_box()->count() == 0) return 1;
  d.name_edit()->setText(QString::fromLocal8Bit(image));
  d.speed_box()->setCurrentIndex(0);
  if (!d.burn_button()->isEnabled()) {
    std::fprintf(stderr, "burn not offered: %s\n", d.disc_label()->text().toLocal8Bit().data());
    return 1;
  }
  Watch w;
  w.gauge = d.gauge();
  w.cancel = cancel ? d.close_button() : nullptr;
  w.Start();
  QElapsedTimer t;
  t.start();
  // The caption changes when the burn has ended; the loop sleeps till then.
  QEventLoop loop;
  QObject::connect(&d, &QWidget::windowTitleChanged, &loop, [&d, &loop] {
    if (d.idle()) loop.quit();
  });
  d.burn_button()->click();
  if (!d.idle()) loop.exec();
  const qint64 ms = t.elapsed();
  Report(d.windowTitle().toLocal8Bit().data(), ms, w);
  return d.windowTitle().endsWith(cancel ? "(Cancel)" : "(Success)") ? 0 : 1;
}

int Read(const char* output, bool cancel) {
  dravo::ui::MakeFromCdDialog choice(nullptr);
  if (choice.drive_box()->count() == 0) return 1;
  choice.name_edit()->setText(QString::fromLocal8Bit(output));
  QElapsedTimer t;
  t.start();
  dravo::ui::CdRomProgressDialog progress(&choice);
  Watch w;
  w.gauge = progress.gauge();
  w.cancel = cancel ? progress.cancel_button() : nullptr;
  w.Start();
  const int result = progress.exec();
  const qint64 ms = t.elapsed();
  Report(result == QDialog::Accepted ? "read" : "read failed", ms, w);
  return result == QDialog::Accepted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "burn") != 0 && std::strcmp(argv[1], "read") != 0)) {
    std::fprintf(stderr, "usage: %s burn IMAGE [cancel] | read OUT [cancel]\n", argv[0]);
    return 64;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dravo::ui::SetUpIconTheme();
  dravo::cdcInitialize();
  const bool cancel = argc > 3 && std::strcmp(argv[3], "cancel") == 0;
  return std::strcmp(argv[1], "burn") == 0 ? Burn(argv[2], cancel) : Read(argv[2], cancel);
}
