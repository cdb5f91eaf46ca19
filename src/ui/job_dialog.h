// The base of the modal progress dialogs: a worker thread runs a job while
// the dialog's event loop keeps the window alive; the worker reaches the
// widgets only through calls run on the user-interface thread.
#pragma once

#include <QDialog>
#include <functional>
#include <thread>

namespace dravo::ui {

class JobDialog : public QDialog {
  Q_OBJECT
 public:
  explicit JobDialog(QWidget* owner);
  ~JobDialog() override;  // waits for the worker

  // Starts `work` on a worker thread; when it returns, `finished` runs on
  // the user-interface thread.
  void StartWorker(std::function<void()> work, std::function<void()> finished);
  bool running() const { return running_; }

  // From the worker: runs `f` on the user-interface thread and waits for it.
  void RunOnUi(const std::function<void()>& f);
  // From the worker: runs `f` on the user-interface thread later.
  void PostToUi(std::function<void()> f);

 protected:
  // Closing by the window manager or Esc is refused while the job runs;
  // the default asks nothing more of the job.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  // A close request during the job (e.g. to cancel it). Default: ignored.
  virtual void CloseRequested() {}

 private:
  std::thread worker_;
  bool running_ = false;
};

}  // namespace dravo::ui
