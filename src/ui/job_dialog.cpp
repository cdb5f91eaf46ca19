#include "ui/job_dialog.h"

#include <QCloseEvent>
#include <QMetaObject>

#include "base/failure_detail.h"

namespace dravo::ui {

JobDialog::JobDialog(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);
}

JobDialog::~JobDialog() {
  if (worker_.joinable()) worker_.join();
}

void JobDialog::StartWorker(std::function<void()> work, std::function<void()> finished) {
  running_ = true;
  worker_ = std::thread([this, work = std::move(work), finished = std::move(finished)] {
    work();
    // The cause of a failure was recorded on this thread; the messages that
    // show it run on the user-interface thread.
    PostToUi([this, finished, detail = FailureDetail()] {
      if (worker_.joinable()) worker_.join();
      running_ = false;
      if (detail.empty())
        ClearFailureDetail();
      else
        SetFailureText(detail);
      finished();
    });
  });
}

void JobDialog::RunOnUi(const std::function<void()>& f) {
  QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
}

void JobDialog::PostToUi(std::function<void()> f) {
  QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void JobDialog::closeEvent(QCloseEvent* event) {
  if (running_) {
    CloseRequested();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void JobDialog::reject() {
  if (running_) {
    CloseRequested();
    return;
  }
  QDialog::reject();
}

}  // namespace dravo::ui
