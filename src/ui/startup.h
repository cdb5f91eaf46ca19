// What surrounds the window's life in the process: the command-line
// switches answered on the terminal before any window exists, and the
// ending signals that close the window as its close box does.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QWidget;

namespace dravo::ui {

// For "--help"/"-h" and "--version"/"-v" as the only argument: the text to
// print before exiting. Empty otherwise: the arguments then belong to the
// window ("/cdburner", or the image path split into words by the shell).
QString CommandLineReply(const QStringList& arguments);

// "/cdburner" as the first argument, in any case: the program shows only
// the burn dialog and ends when it closes.
bool IsBurnerSwitch(const QStringList& arguments);

// While it lives, SIGTERM, SIGINT and SIGHUP close `window` from its event
// loop (the close query runs when there are unsaved changes). The handler
// only writes a byte to a socket pair (async-signal-safe); a notifier on
// the other end does the rest.
class CloseOnSignals : public QObject {
  Q_OBJECT
 public:
  explicit CloseOnSignals(QWidget* window);
  ~CloseOnSignals() override;

 private:
  void Arrived();

  QWidget* window_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace dravo::ui
