// "Make ISO from CDROM": the choice dialog (drive, output file, image or
// boot image) and the progress dialog that runs the CD reader job on a
// worker thread and closes itself when the job ends.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>
#include <vector>

#include "disc/cd_reader.h"
#include "drive/drive_layer.h"
#include "ui/job_dialog.h"

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace dravo::ui {

class MakeFromCdDialog : public QDialog {
  Q_OBJECT
 public:
  // Registers the drives it lists for its lifetime.
  explicit MakeFromCdDialog(QWidget* owner);
  ~MakeFromCdDialog() override;

  // The chosen drive (null when none), the output path, and 1 to make an
  // image or 0 to export the boot image.
  CDC_HANDLE1* drive() const;
  QString output() const;
  int mode() const;
  // What the chosen drive reads from: its device node, or the disc file of
  // a virtual drive (empty when none is chosen).
  std::string source() const;

  QComboBox* drive_box() const { return drive_box_; }
  QLineEdit* name_edit() const { return name_edit_; }
  QToolButton* browse_button() const { return browse_; }
  QRadioButton* image_button() const { return image_; }
  QRadioButton* boot_button() const { return boot_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  void UpdateOk();
  // The drive chosen in the list, if any.
  const CDC_CDROM_INFO* Chosen() const;

  std::vector<CDC_CDROM_INFO> drives_;
  QComboBox* drive_box_;
  QLineEdit* name_edit_;
  QToolButton* browse_;
  QRadioButton* image_;
  QRadioButton* boot_;
  QPushButton* ok_;
};

class CdRomProgressDialog : public JobDialog {
  Q_OBJECT
 public:
  // Starts reading at once from the choice dialog's drive into its output.
  explicit CdRomProgressDialog(MakeFromCdDialog* choice);
  ~CdRomProgressDialog() override;

  // Accepted when the job succeeded or the user cancelled, else Rejected.
  uint32_t result_code() const { return static_cast<uint32_t>(job_->result_code); }
  int output_code() const { return job_->output_code; }
  bool cancel_requested() const { return job_->cancelled(); }
  // Cancelled before the last block was read (a cancel keeps what was read).
  bool stopped_early() const { return job_->cancelled() && job_->position() < job_->maximum(); }
  QProgressBar* gauge() const { return gauge_; }
  QPushButton* cancel_button() const { return cancel_; }

  static constexpr int kProgressTick = 50;  // ms between looks at the job

 protected:
  // Closing waits for the job; the close box and Esc do nothing meanwhile.
  void CloseRequested() override {}

 private:
  void ShowProgress();

  // Shared with the worker, which may outlive the dialog's members.
  std::shared_ptr<CdReadJob> job_;
  QTimer progress_timer_;
  QProgressBar* gauge_;
  QPushButton* cancel_;
};

// The message for a failed read: the reader's text, then the cause when
// one was recorded.
QString CdReadMessage(uint32_t code);

// The message for a read the user cancelled: where the part read so far
// was kept, and its size.
QString CancelledReadMessage(const QString& output);

// "Make ISO from CDROM": the choice, the read, and the message for a
// failure or a cancel.
void RunMakeFromCd(QWidget* owner);

}  // namespace dravo::ui
