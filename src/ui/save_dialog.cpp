/*
 * Saves the open image on a worker thread behind a progress dialog. SaveAnswers answers the save
 * job's questions: overwriting and going on after a refused entry are always allowed, and the two
 * yes/no questions are asked in message boxes that RunOnUi shows over the dialog. When the
 * worker's Run returns, the dialog closes as accepted for code 0 and as rejected for any other
 * code.
 */
#include "ui/save_dialog.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "base/errors.h"
#include "engine/control.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

// The window's answers to a save's questions.
class SaveAnswers : public OperationQuery {
 public:
  explicit SaveAnswers(JobDialog& dialog) : dialog_(dialog) {}
  // The file chooser asked already.
  bool Overwrite(const std::string&) override { return true; }
  // Each refused entry is shown as it comes; the save goes on.
  bool GoOnAfterRefusal(const JobEntryError&) override { return true; }
  bool SaveIncompleteTree(const std::vector<std::string>& cuts) override {
    QStringList lines;
    for (const std::string& line : cuts) lines << QString::fromStdString(line);
    bool yes = false;
    // The job asks from the worker thread; the message box is shown through RunOnUi, and the
    // answer comes back in yes.
    dialog_.RunOnUi([&] {
      yes = Ui().Message(&dialog_,
                         QStringLiteral("Entries of this image could not be read and will be "
                                        "missing from the saved image:\n") +
                             ListLines(lines) + QStringLiteral("\nSave it anyway?"),
                         QStringLiteral("Query"), kButtonsYesNo) == kAnswerYes;
    });
    return yes;
  }
  bool DropUdf(uint64_t) override {
    bool yes = false;
    dialog_.RunOnUi([&] {
      // Only Yes drops UDF; No and Cancel both return false.
      yes = Ui().Message(&dialog_,
                         QStringLiteral("The image's UDF file system holds files the ISO 9660 "
                                        "tree does not show, or cannot be read whole: save it "
                                        "without UDF, with ISO 9660 only?"),
                         QStringLiteral("Query"), kButtonsYesNoCancel) == kAnswerYes;
    });
    return yes;
  }

 private:
  JobDialog& dialog_;
};

}  // namespace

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
  // An empty target saves in place, so the title and label use the file name of the image's own
  // path.
  const QString path = target.isEmpty() ? QString::fromStdString(image->ImagePath()) : target;
  const QString name = QFileInfo(path).fileName();
  setWindowTitle(QStringLiteral("Saving %1").arg(name));
  name_label_->setText(QStringLiteral("Now saving %1 ...").arg(name));
  // answers_ is created before job_, because the job is given a reference to it; the members are
  // declared in the same order.
  answers_ = std::make_unique<SaveAnswers>(*this);
  job_ = std::make_unique<SaveJob>(*answers_, *image, target.toStdString());
  // An entry the save cannot write is shown at once; the save goes on.
  AttachJob(*job_, gauge_, nullptr, nullptr, EntryErrors::kShowEach);
  // The worker stores Run's code in result_, and the finish callback closes the dialog as Accepted
  // for 0 and Rejected otherwise.
  StartWorker([this] { result_ = job_->Run(); },
              [this] { done(result_ == 0 ? Accepted : Rejected); });
}

QString ChooseIsoSavePath(QWidget* owner) {
  return Ui().SaveFile(owner, {QStringLiteral("Save ISO File"),
                               QStringLiteral("*.ISO(ISO File)|*.iso"), QStringLiteral("iso")});
}

}  // namespace dravo::ui
