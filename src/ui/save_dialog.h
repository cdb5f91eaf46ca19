// "Saving ...": saves the open image on a worker thread, shows its
// progress, and cannot be closed until the save is over. Its questions
// (save a tree that was loaded incomplete? save without a UDF that holds
// files the tree does not show?) are asked over it.
#pragma once

#include <QString>

#include <memory>

#include "engine/operations.h"
#include "ui/job_dialog.h"

class QLabel;
class QProgressBar;

namespace dravo {
class DravoISOControl;
}  // namespace dravo

namespace dravo::ui {

class SaveProgressDialog : public JobDialog {
  Q_OBJECT
 public:
  // An empty target saves the image in place.
  SaveProgressDialog(QWidget* owner, const QString& target, DravoISOControl* image);
  // The save's error code; 1 until the save has reported.
  int result_code() const { return result_; }
  // True when the user answered a question of the save with no: nothing
  // was written.
  bool declined() const { return job_->outcome() == Outcome::kDeclined; }
  const SaveJob& job() const { return *job_; }
  QProgressBar* gauge() const { return gauge_; }
  QLabel* name_label() const { return name_label_; }

 private:
  std::unique_ptr<OperationQuery> answers_;
  std::unique_ptr<SaveJob> job_;
  int result_ = 1;
  QProgressBar* gauge_;
  QLabel* name_label_;
};

// The save dialog of the ISO commands: "Save ISO File".
QString ChooseIsoSavePath(QWidget* owner);

}  // namespace dravo::ui
