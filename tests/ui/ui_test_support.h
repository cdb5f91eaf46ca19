// Driving the real window in tests: scripted answers for message boxes and
// file dialogs, and help for modal dialogs that need clicks.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/ui_services.h"

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << "{";
  for (const QString& s : l) *os << " \"" << s.toStdString() << "\"";
  *os << " }";
}

namespace dravo::test {

// Sets an environment variable (or, given nullptr, unsets it) for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Makes `path` the working folder for a scope.
class WorkIn {
 public:
  explicit WorkIn(const std::string& path) : before_(QDir::currentPath()) {
    QDir::setCurrent(QString::fromStdString(path));
  }
  ~WorkIn() { QDir::setCurrent(before_); }
  WorkIn(const WorkIn&) = delete;
  WorkIn& operator=(const WorkIn&) = delete;

 private:
  QString before_;
};

// Forgets the recent list and every other setting of the program.
void ClearSettings();

struct ShownMessage {
  QString text;
  QString caption;
  ui::Buttons buttons = ui::kButtonsOk;
};

class ScriptedUi : public ui::UiServices {
 public:
  ScriptedUi() { ui::SetUi(this); }
  ~ScriptedUi() override { ui::SetUi(nullptr); }

  int Message(QWidget*, const QString& text, const QString& caption, ui::Buttons buttons) override {
    messages.push_back({text, caption, buttons});
    if (answers.empty()) return ui::kAnswerOk;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  QString OpenFile(QWidget*, const ui::FileChoice& c) override { return Next(c); }
  QStringList OpenFiles(QWidget*, const ui::FileChoice& c) override {
    choices.push_back(c);
    if (file_lists.empty()) return {};
    QStringList l = file_lists.front();
    file_lists.pop_front();
    return l;
  }
  QString SaveFile(QWidget*, const ui::FileChoice& c) override { return Next(c); }
  QString ChooseFolder(QWidget*, const QString& title) override {
    choices.push_back({title, QString(), QString()});
    return Next({title, {}, {}}, false);
  }
  void OpenWithDesktop(const QString& path) override { opened.push_back(path); }
  void OpenInTextEditor(const QString& path) override { edited.push_back(path); }

  std::vector<ShownMessage> messages;
  std::deque<int> answers;    // for Message; Ok when empty
  std::deque<QString> paths;  // for OpenFile, SaveFile, ChooseFolder; "" when empty
  std::deque<QStringList> file_lists;
  std::vector<ui::FileChoice> choices;
  QStringList opened, edited;

 private:
  QString Next(const ui::FileChoice& c, bool record = true) {
    if (record) choices.push_back(c);
    if (paths.empty()) return QString();
    QString p = paths.front();
    paths.pop_front();
    return p;
  }
};

// Runs `act` on the first modal dialog of type T that shows up (checked
// every 10 ms), from the event loop of whatever runs it.
template <class T>
void WhenModal(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dialog);
    }
  });
  timer->start();
}

// The in-place editor a view has open now; editors closed before are gone.
inline QLineEdit* OpenEditor(QWidget* view) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QLineEdit* e : view->findChildren<QLineEdit*>())
    if (e->isVisible()) return e;
  return nullptr;
}

// Enter in an in-place editor; the view commits and closes it from the
// event loop, which runs here.
inline void PressEnter(QWidget* editor) {
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Processes events for `ms` milliseconds.
void Pump(int ms);

}  // namespace dravo::test
