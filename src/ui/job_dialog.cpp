#include "ui/job_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <mutex>
#include <utility>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "ui/ui_services.h"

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

namespace {

// What a job last said of its range, position and status, handed from the
// worker to the user-interface thread. The worker only records the latest
// values and posts one update when none is waiting, so it never waits for
// the window, and the window shows the latest state at its next turn
// (a job of many small files says more than a screen could show).
struct JobView {
  std::mutex mutex;
  uint64_t scale = 1;  // the gauge counts in units that fit its int range
  int lo = 0, hi = 0, value = 0;
  bool range_changed = false, value_changed = false, status_changed = false;
  QString status;
  std::atomic<bool> posted{false};
};

}  // namespace

void JobDialog::AttachJob(Job& job, QProgressBar* gauge, QLabel* status, QPushButton* cancel,
                          EntryErrors errors) {
  auto view = std::make_shared<JobView>();
  // Runs on the user-interface thread: shows what was recorded since the
  // last update.
  auto show = [view, gauge, status] {
    view->posted.store(false);
    std::unique_lock lock(view->mutex);
    const bool range = std::exchange(view->range_changed, false);
    const bool value = std::exchange(view->value_changed, false);
    const bool text = std::exchange(view->status_changed, false);
    const int lo = view->lo, hi = view->hi, at = view->value;
    const QString status_text = view->status;
    lock.unlock();
    if (gauge && range) gauge->setRange(lo, hi);
    if (gauge && value) gauge->setValue(at);
    if (status && text) status->setText(status_text);
  };
  auto post = [this, view, show] {
    if (!view->posted.exchange(true)) PostToUi(show);
  };
  if (gauge) {
    job.on_range = [view, post](uint64_t minimum, uint64_t maximum) {
      {
        std::lock_guard lock(view->mutex);
        while (maximum / view->scale > INT32_MAX) view->scale *= 2;
        view->lo = static_cast<int>(minimum / view->scale);
        view->hi = static_cast<int>(maximum / view->scale);
        view->value = view->lo;
        view->range_changed = view->value_changed = true;
      }
      post();
    };
    job.on_position = [view, post](uint64_t at) {
      {
        std::lock_guard lock(view->mutex);
        view->value = static_cast<int>(at / view->scale);
        view->value_changed = true;
      }
      post();
    };
  }
  if (status) {
    job.on_status = [view, post](const std::string& text) {
      {
        std::lock_guard lock(view->mutex);
        view->status = QString::fromStdString(text);
        view->status_changed = true;
      }
      post();
    };
  }
  if (cancel) {
    job_cancel_ = cancel;
    connect(cancel, &QPushButton::clicked, this, [&job] { job.Cancel(); });
  }
  if (errors == EntryErrors::kShowEach) {
    job.on_entry_error = [this](const JobEntryError& e) {
      RunOnUi([this, e] {
        QString text = QString::fromStdString(ErrorText(e.code));
        if (!e.detail.empty()) text += QLatin1Char('\n') + QString::fromStdString(e.detail);
        Ui().Message(this, text, QStringLiteral("ERROR"));
      });
    };
  }
}

void JobDialog::CloseRequested() {
  if (job_cancel_ && job_cancel_->isEnabled()) job_cancel_->click();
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
