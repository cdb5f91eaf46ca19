// Watches the event loop of the user-interface thread: the longest stretch
// it went without running a 10 ms timer, and whether a dialog of a given
// title was showing at one of its turns.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace dravo::test {

class LoopWatch {
 public:
  explicit LoopWatch(QString dialog_title) : title_(std::move(dialog_title)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && w->isVisible() && w->windowTitle() == title_)
          dialog_seen_ = true;
    });
    clock_.start();
    timer_.start();
  }
  // A pause still running when the watch is read counts too.
  qint64 longest_pause_ms() const { return std::max(longest_, clock_.elapsed() - last_); }
  bool dialog_seen() const { return dialog_seen_; }

 private:
  QString title_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  bool dialog_seen_ = false;
};

}  // namespace dravo::test
