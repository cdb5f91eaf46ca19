#include "ui/save_dialog.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "base/errors.h"
#include "engine/control.h"
#include "engine/job_adapters.h"
#include "ui/ui_services.h"

namespace dravo::ui {

SaveProgressDialog::SaveProgressDialog(QWidget* owner, const QString& target,
                                       DravoISOControl* image)
    : JobDialog(owner), gauge_(new QProgressBar), name_label_(new QLabel) {
  setWindowTitle(QStringLiteral("Saving ..."));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(name_label_);
  layout->addWidget(gauge_);
  gauge_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: #57A5FB; }"));
  gauge_->setTextVisible(false);
  setMinimumWidth(380);
  const QString path = target.isEmpty() ? QString::fromStdString(image->image_path) : target;
  const QString name = QFileInfo(path).fileName();
  setWindowTitle(QStringLiteral("Saving %1").arg(name));
  name_label_->setText(QStringLiteral("Now saving %1 ...").arg(name));
  const std::string target_path = target.toStdString();
  // An entry the save cannot write is shown at once; the save goes on.
  AttachJob(job_, gauge_, nullptr, nullptr, EntryErrors::kShowEach);
  StartWorker(
      [this, image, target_path] {
        result_ = target_path.empty() ? image->SaveImage(SaveProgressToJob, &job_)
                                      : image->SaveImageAs(target_path, SaveProgressToJob, &job_);
      },
      [this] { done(result_ == 0 ? Accepted : Rejected); });
}

QString ChooseIsoSavePath(QWidget* owner) {
  return Ui().SaveFile(owner, {QStringLiteral("Save ISO File"),
                               QStringLiteral("*.ISO(ISO File)|*.iso"), QStringLiteral("iso")});
}

}  // namespace dravo::ui
