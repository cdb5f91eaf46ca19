// Extraction: the "Extract to ..." destination dialog and the "Extracting
// ..." progress dialog with its worker.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <atomic>

#include "base/job.h"
#include "engine/operations.h"
#include "tree/entry.h"
#include "ui/job_dialog.h"

class QCheckBox;
class QFileSystemModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace dravo {
class DravoISOControl;
class DravoISONodeObject;
}  // namespace dravo

namespace dravo::ui {

class ExtractDestinationDialog : public QDialog {
  Q_OBJECT
 public:
  // `selection_available`: "&Selected files" is enabled (and checked).
  ExtractDestinationDialog(QWidget* owner, bool selection_available);
  QString destination() const;
  bool all_files() const;
  bool open_folder_after() const;
  bool overwrite() const;
  // Chooses a folder in the tree (tests and the initial place).
  void SelectFolder(const QString& path);

  QTreeView* folders() const { return folders_; }
  QRadioButton* selected_radio() const { return selected_; }
  QRadioButton* all_radio() const { return all_; }
  QCheckBox* open_folder_box() const { return open_folder_; }
  QCheckBox* overwrite_box() const { return overwrite_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  void FolderChanged();
  void NewFolder();

  QFileSystemModel* model_;
  QTreeView* folders_;
  QLabel* path_label_;
  QRadioButton* selected_;
  QRadioButton* all_;
  QCheckBox* open_folder_;
  QCheckBox* overwrite_;
  QPushButton* ok_;
  bool keep_chosen_in_view_ = false;
};

class ExtractProgressDialog : public JobDialog {
  Q_OBJECT
 public:
  ExtractProgressDialog(QWidget* owner, QList<DravoISONodeObject*> entries, bool overwrite,
                        const QString& destination);
  int result_code() const { return result_; }
  // Entries refused by the job, by path in the image, with their reasons.
  const ExtractFailures& failures() const { return failures_; }
  void Cancel();
  // Esc and the close box work as Cancel.
  QPushButton* cancel_button() const { return cancel_; }
  QLabel* name_label() const { return name_label_; }

 private:
  FixedAnswers answers_;  // a refused entry is listed after the job
  ExtractJob job_;
  int result_ = 0;
  ExtractFailures failures_;
  QProgressBar* gauge_;
  QLabel* name_label_;
  QPushButton* cancel_;
};

// Runs an extraction under the progress dialog; the result code (0 after
// a cancel). The entries it refused go to `failures` when given.
int ExtractWithProgress(QWidget* owner, const QList<DravoISONodeObject*>& entries, bool overwrite,
                        const QString& destination, ExtractFailures* failures = nullptr);
// The same, then the entries it refused listed in one message, or the
// error's text; the result code.
int ExtractAndReport(QWidget* owner, const QList<DravoISONodeObject*>& entries, bool overwrite,
                     const QString& destination);

}  // namespace dravo::ui
