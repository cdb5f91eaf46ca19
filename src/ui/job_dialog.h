// The base of the modal progress dialogs: a worker thread runs a job while
// the dialog's event loop keeps the window alive; the worker reaches the
// widgets only through calls run on the user-interface thread.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "base/job.h"

class QLabel;
class QProgressBar;
class QPushButton;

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
  // For tests: runs on each worker thread before its work (empty: none), so
  // a test can hold a job at its start while it clicks the dialog.
  static void SetWorkerStartHook(std::function<void()> hook);

  // From the worker: runs `f` on the user-interface thread and waits for it.
  void RunOnUi(const std::function<void()>& f);
  // From the worker: runs `f` on the user-interface thread later.
  void PostToUi(std::function<void()> f);

  // How a job's entry errors reach the user while it runs: kept in the job
  // for a list after it, or each shown in a message as it comes.
  enum class EntryErrors { kCollect, kShowEach };
  // Shows `job` in the dialog's widgets (any may be null) before the worker
  // starts: its range and position move `gauge` (scaled to fit an int), its
  // status text goes to `status`, `cancel` and a close request cancel it.
  void AttachJob(Job& job, QProgressBar* gauge, QLabel* status, QPushButton* cancel,
                 EntryErrors errors = EntryErrors::kCollect);

 protected:
  // Closing by the window manager or Esc is refused while the job runs;
  // the default asks nothing more of the job.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  // A close request during the job. Default: clicks the attached job's
  // cancel button while it is enabled, else nothing.
  virtual void CloseRequested();

 private:
  QPushButton* job_cancel_ = nullptr;
  std::thread worker_;
  bool running_ = false;
};

}  // namespace dravo::ui
