// "Burn CD!": writes an image to a blank CD-R/RW in a writer, or erases a
// CD-RW. The burn and erase job runs on a worker thread; the dialog polls
// the job's position and status with a timer, so the worker never waits
// for the window and the drive stays busy.
#pragma once

#include <QString>
#include <QTimer>
#include <memory>
#include <mutex>
#include <vector>

#include "disc/burner.h"
#include "drive/drive_layer.h"
#include "ui/job_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;

namespace dravo::ui {

class BurnDialog : public JobDialog {
  Q_OBJECT
 public:
  // Registers the drives it lists for its lifetime (scan at creation,
  // release at destruction). Tells the user when no writer was found.
  explicit BurnDialog(QWidget* owner);
  ~BurnDialog() override;

  // The refresh: what the chosen drive and its disc allow now.
  void Refresh();
  bool idle() const { return idle_; }

  // The controls, for tests and the screenshot.
  QComboBox* drive_box() const { return drive_box_; }
  QLineEdit* name_edit() const { return name_edit_; }
  QToolButton* browse_button() const { return browse_; }
  QComboBox* speed_box() const { return speed_box_; }
  QCheckBox* test_write_box() const { return test_write_; }
  QCheckBox* proof_box() const { return proof_; }
  QRadioButton* mode1_button() const { return mode1_; }
  QRadioButton* mode2_button() const { return mode2_; }
  QLabel* disc_label() const { return disc_label_; }
  QLabel* status_label() const { return status_; }
  QProgressBar* gauge() const { return gauge_; }
  QPushButton* burn_button() const { return burn_; }
  QPushButton* erase_button() const { return erase_; }
  QPushButton* close_button() const { return close_; }
  // The status text and gauge, shown only while a job runs.
  QWidget* progress_box() const { return progress_box_; }

  static constexpr int kEraseTick = 500;    // ms per gauge step during an erase
  static constexpr int kProgressTick = 50;  // ms between looks at a burn's progress

 protected:
  // The close box and Esc are refused while a job runs (Close cancels a burn).
  void CloseRequested() override {}

 private:
  void FillDriveList();
  CDC_HANDLE1* SelectedDrive() const;
  uint32_t SelectedDriveIndex() const;
  void SetDiscLabel(const QString& text, bool red);
  void BurnClicked();
  void EraseClicked();
  void CloseClicked();
  // Everything a job start disables; `close` too for an erase.
  void LockControls(bool close);
  void StartJob(bool erase);
  void ShowProgress();
  void RevealProgress(bool shown);
  void JobFinished(bool erase);

  // What the worker touches, shared with it so that it outlives the
  // dialog's members while the base class waits for the worker.
  struct Running {
    BurnJob job;
    std::mutex mutex;
    QString status;  // the worker's latest status text, taken by the timer
    bool status_pending = false;
  };

  std::vector<CDC_CDROM_INFO> drives_;
  std::shared_ptr<Running> run_;
  bool idle_ = true;
  QTimer erase_timer_;
  QTimer progress_timer_;

  QComboBox* drive_box_;
  QLineEdit* name_edit_;
  QToolButton* browse_;
  QComboBox* speed_box_;
  QCheckBox* test_write_;
  QCheckBox* proof_;
  QRadioButton* mode1_;
  QRadioButton* mode2_;
  QLabel* disc_label_;
  QLabel* status_;
  QProgressBar* gauge_;
  QWidget* progress_box_;
  QPushButton* burn_;
  QPushButton* erase_;
  QPushButton* close_;
};

// "Burn CD with ISO ...": the burn dialog, modal, until the user closes it.
void RunBurnDialog(QWidget* owner);

}  // namespace dravo::ui
