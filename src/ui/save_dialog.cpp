#include "ui/save_dialog.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "base/errors.h"
#include "engine/control.h"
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
  StartWorker(
      [this, image, target_path] {
        result_ = target_path.empty() ? image->SaveImage(SaveProgress, this)
                                      : image->SaveImageAs(target_path, SaveProgress, this);
      },
      [this] { done(result_ == 0 ? Accepted : Rejected); });
}

int SaveProgressDialog::SaveProgress(DravoOuputControl*, void* user, int code, intptr_t a,
                                     intptr_t b) {
  auto* self = static_cast<SaveProgressDialog*>(user);
  if (code == kProgressSectors) {
    self->RunOnUi([self, a, b] {
      self->gauge_->setRange(0, static_cast<int>(b));
      self->gauge_->setValue(static_cast<int>(a));
    });
  } else if (code == kProgressError) {
    self->RunOnUi([self, a, detail = FailureDetail()] {
      QString text = QString::fromStdString(ErrorText(static_cast<int>(a)));
      if (!detail.empty()) text += QLatin1Char('\n') + QString::fromStdString(detail);
      Ui().Message(self, text, QStringLiteral("ERROR"));
    });
  }
  return 0;
}

QString ChooseIsoSavePath(QWidget* owner) {
  return Ui().SaveFile(owner, {QStringLiteral("Save ISO File"),
                               QStringLiteral("*.ISO(ISO File)|*.iso"), QStringLiteral("iso")});
}

}  // namespace dravo::ui
