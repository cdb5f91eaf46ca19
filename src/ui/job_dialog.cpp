#include "ui/job_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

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

void JobDialog::AttachJob(Job& job, QProgressBar* gauge, QLabel* status, QPushButton* cancel,
                          EntryErrors errors) {
  if (gauge) {
    // The gauge counts in units that fit its int range.
    auto scale = std::make_shared<uint64_t>(1);
    job.on_range = [this, gauge, scale](uint64_t minimum, uint64_t maximum) {
      while (maximum / *scale > INT32_MAX) *scale *= 2;
      const int lo = static_cast<int>(minimum / *scale), hi = static_cast<int>(maximum / *scale);
      RunOnUi([gauge, lo, hi] {
        gauge->setRange(lo, hi);
        gauge->setValue(lo);
      });
    };
    job.on_position = [this, gauge, scale](uint64_t at) {
      const int v = static_cast<int>(at / *scale);
      PostToUi([gauge, v] { gauge->setValue(v); });
    };
  }
  if (status) {
    job.on_status = [this, status](const std::string& text) {
      RunOnUi([status, text = QString::fromStdString(text)] { status->setText(text); });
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
