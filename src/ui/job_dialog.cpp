#include "ui/job_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

std::mutex g_hook_mutex;
std::function<void()> g_worker_start_hook;

}  // namespace

void JobDialog::SetWorkerStartHook(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_worker_start_hook = std::move(hook);
}

JobDialog::JobDialog(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);
}

JobDialog::~JobDialog() {
  if (worker_.joinable()) worker_.join();
}

void JobDialog::StartWorker(std::function<void()> work, std::function<void()> finished) {
  running_ = true;
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_worker_start_hook;
  }
  worker_ = std::thread(
      [this, hook = std::move(hook), work = std::move(work), finished = std::move(finished)] {
        if (hook) hook();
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

// The job's status text handed from the worker to the user-interface
// thread (its range and position the job keeps in atomics of its own), and
// whether an update is already on its way to the window.
struct JobView {
  std::mutex mutex;
  QString status;
  bool status_changed = false;
  std::atomic<bool> posted{false};
};

}  // namespace

void JobDialog::AttachJob(Job& job, QProgressBar* gauge, QLabel* status, QPushButton* cancel,
                          EntryErrors errors) {
  // The worker never waits for the window: it posts one update when none is
  // waiting, and the update shows the job as it stands when it runs (a job
  // of many small files says more than a screen could show).
  auto view = std::make_shared<JobView>();
  auto show = [view, &job, gauge, status] {
    view->posted.store(false);
    if (gauge) {
      const uint64_t lo = job.minimum(), hi = std::max(job.maximum(), lo);
      const uint64_t at = std::clamp(job.position(), lo, hi);
      // The gauge counts in units that fit its int range.
      uint64_t scale = 1;
      while (hi / scale > INT32_MAX) scale *= 2;
      const int low = static_cast<int>(lo / scale), high = static_cast<int>(hi / scale);
      if (gauge->minimum() != low || gauge->maximum() != high) gauge->setRange(low, high);
      gauge->setValue(static_cast<int>(at / scale));
    }
    if (status) {
      std::unique_lock lock(view->mutex);
      if (!std::exchange(view->status_changed, false)) return;
      const QString text = view->status;
      lock.unlock();
      status->setText(text);
    }
  };
  auto post = [this, view, show] {
    if (!view->posted.exchange(true)) PostToUi(show);
  };
  if (gauge) {
    job.on_range = [post](uint64_t, uint64_t) { post(); };
    job.on_position = [post](uint64_t) { post(); };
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
