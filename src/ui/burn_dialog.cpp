/*
 * Runs the burn-or-erase dialog. It lists only writers, and a Refresh after each change of drive,
 * speed or image path asks RefreshWriter what the disc allows. BurnClicked and EraseClicked each
 * fill a fresh shared Running holding a BurnJob, and StartJob hands it to a worker. The worker
 * writes its status into Running under its mutex; on the GUI side progress_timer_ polls position
 * and status during a burn, while erase_timer_ only steps the gauge. JobFinished restores the
 * controls, reruns Refresh and hides the progress area. idle_ stops a second job from starting
 * while one runs.
 */
#include "ui/burn_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <iterator>

#include "drive/mmc_commands.h"
#include "ui/convert_dialogs.h"
#include "ui/image_views.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

// The base caption; erase and the burn results append their suffix to it, and the caption is reset
// to it when a job starts or an erase ends.
const QString kCaption = QStringLiteral("Burn CD!");

// Library strings are decoded in the local 8-bit encoding, with the size passed explicitly rather
// than relying on a terminator.
QString FromStd(const std::string& s) {
  return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

BurnDialog::BurnDialog(QWidget* owner)
    : JobDialog(owner),
      drive_box_(new QComboBox),
      name_edit_(new QLineEdit),
      browse_(new QToolButton),
      speed_box_(new QComboBox),
      test_write_(new QCheckBox(QStringLiteral("Test writing"))),
      proof_(new QCheckBox(QStringLiteral("Burn Proof"))),
      mode1_(new QRadioButton(QStringLiteral("Mode 1"))),
      mode2_(new QRadioButton(QStringLiteral("Mode 2 / XA"))),
      disc_label_(new QLabel),
      status_(new QLabel),
      gauge_(new QProgressBar),
      progress_box_(new QWidget),
      burn_(new QPushButton(QStringLiteral("Burn it !"))),
      erase_(new QPushButton(QStringLiteral("Erase"))),
      close_(new QPushButton(QStringLiteral("&Close"))) {
  // Unlike the progress dialogs it has a close box, refused during a job.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(kCaption);

  auto* drive_group = new QGroupBox(QStringLiteral("Destination CD-R/RW Driver"));
  auto* drive_rows = new QVBoxLayout(drive_group);
  drive_rows->addWidget(new QLabel(QStringLiteral("Choose your CD-R/RW")));
  drive_rows->addWidget(drive_box_);
  drive_rows->addWidget(disc_label_);
  drive_box_->setMinimumWidth(360);

  auto* image_group = new QGroupBox(QStringLiteral("CD Image File"));
  auto* image_row = new QHBoxLayout(image_group);
  browse_->setText(QStringLiteral("..."));
  browse_->setIcon(ThemeIcon(QStringLiteral("document-open")));
  image_row->addWidget(name_edit_);
  image_row->addWidget(browse_);

  auto* speed_group = new QGroupBox(QStringLiteral("CD-R/RW Write Speed"));
  auto* speed_rows = new QVBoxLayout(speed_group);
  speed_rows->addWidget(speed_box_);
  speed_rows->addWidget(test_write_);
  speed_rows->addWidget(proof_);
  auto* format_group = new QGroupBox(QStringLiteral("Format "));
  auto* format_rows = new QVBoxLayout(format_group);
  format_rows->addWidget(mode1_);
  format_rows->addWidget(mode2_);
  format_rows->addStretch(1);
  mode1_->setChecked(true);
  auto* options = new QHBoxLayout;
  options->addWidget(speed_group, 1);
  options->addWidget(format_group);

  auto* progress_rows = new QVBoxLayout(progress_box_);
  progress_rows->setContentsMargins(0, 0, 0, 0);
  progress_rows->addWidget(status_);
  progress_rows->addWidget(gauge_);
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
  gauge_->setTextVisible(false);
  // The status and gauge stay hidden until an erase starts or a burn reports its range;
  // RevealProgress resizes the dialog around them.
  progress_box_->setVisible(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(burn_);
  buttons->addWidget(erase_);
  buttons->addWidget(close_);
  burn_->setDefault(true);
  // Both job buttons start disabled; the Refresh at the end of FillDriveList enables them when the
  // chosen writer and disc allow it.
  burn_->setEnabled(false);
  erase_->setEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(drive_group);
  layout->addWidget(image_group);
  layout->addLayout(options);
  layout->addWidget(progress_box_);
  layout->addLayout(buttons);
  SetDiscLabel(QStringLiteral("No CD-R/RW disc in"), true);
  QWidget* const tab_order[] = {drive_box_, name_edit_, browse_, speed_box_, test_write_, proof_,
                                mode1_,     mode2_,     burn_,   erase_,     close_};
  // Each widget is chained to the next, so the 11 entries give 10 setTabOrder calls in exactly
  // this order.
  for (size_t i = 1; i < std::size(tab_order); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);

  // A change of drive, speed or image path reruns Refresh, since burn_enabled depends on the path
  // being non-empty.
  connect(drive_box_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  connect(speed_box_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  connect(name_edit_, &QLineEdit::textChanged, this, [this] { Refresh(); });
  connect(browse_, &QToolButton::clicked, this, [this] {
    const QString path = Ui().OpenFile(
        this, {QString(), QString::fromLatin1(kImageFilter), QStringLiteral("*.iso")});
    if (!path.isEmpty()) name_edit_->setText(path);
  });
  connect(burn_, &QPushButton::clicked, this, [this] { BurnClicked(); });
  connect(erase_, &QPushButton::clicked, this, [this] { EraseClicked(); });
  connect(close_, &QPushButton::clicked, this, [this] { CloseClicked(); });
  // During an erase the gauge moves one step per tick and stops at its maximum: on the 0..100
  // range at 500 ms per tick it is full after 50 seconds and stays there until the job ends.
  connect(&erase_timer_, &QTimer::timeout, this, [this] {
    if (gauge_->value() < gauge_->maximum()) gauge_->setValue(gauge_->value() + 1);
  });
  erase_timer_.setInterval(kEraseTick);
  connect(&progress_timer_, &QTimer::timeout, this, [this] { ShowProgress(); });
  progress_timer_.setInterval(kProgressTick);

  // The scan registers the drives that FillDriveList then copies; the destructor releases them
  // again.
  cdcScanDriveLetters();
  FillDriveList();
  name_edit_->setFocus();
}

BurnDialog::~BurnDialog() {
  // The drives are released only when no job runs.
  if (!running()) {
    cdcReleaseDriveLetters();
    return;
  }
  // Destroyed under a running job (its owner went): the base class waits
  // for the worker, which still uses its drive; the drives stay registered.
  run_->job.Cancel();
}

void BurnDialog::FillDriveList() {
  // drives_ gets a copy of the registered device list; the combo box rows index into it.
  cdcCopyDeviceList(drives_);
  {
    // The blocker keeps clear and addItem from firing currentIndexChanged, and so Refresh, once
    // per row; a single Refresh follows the block.
    const QSignalBlocker quiet(drive_box_);
    drive_box_->clear();
    for (size_t i = 0; i < drives_.size(); ++i) {
      CDC_CAPABILITIES caps;
      // Only drives whose capabilities can be read and that count as writers get a row. Each row's
      // data is its index in drives_, so rows and positions differ when readers are skipped:
      // drives_ = [reader, writer] gives one row whose data is 1.
      if (cdcReadCapabilities(drives_[i].drive_handle, caps) && IsWriter(caps))
        drive_box_->addItem(FromStd(drives_[i].ListName()),
                            QVariant::fromValue(static_cast<uint>(i)));
    }
    drive_box_->setCurrentIndex(drive_box_->count() > 0 ? 0 : -1);
  }
  Refresh();
  if (drive_box_->count() == 0)
    // "Not found CD-R/RW Driver!" is the program's own message; keep it as it stands.
    Ui().Message(this, QStringLiteral("Not found CD-R/RW Driver!"), QStringLiteral("Information"));
}

uint32_t BurnDialog::SelectedDriveIndex() const {
  // With no current row the data is an invalid variant and this yields 0; callers check for a
  // selected row or drive first.
  return drive_box_->currentData().toUInt();
}

CDC_HANDLE1* BurnDialog::SelectedDrive() const {
  if (drive_box_->currentIndex() < 0) return nullptr;
  const uint32_t i = SelectedDriveIndex();
  // An index past drives_ yields null, like no selection.
  return i < drives_.size() ? drives_[i].drive_handle : nullptr;
}

void BurnDialog::SetDiscLabel(const QString& text, bool red) {
  disc_label_->setText(text);
  QPalette p = disc_label_->palette();
  p.setColor(QPalette::WindowText, red ? QColor(Qt::red) : QColor(Qt::blue));
  disc_label_->setPalette(p);
}

void BurnDialog::Refresh() {
  const WriterState s =
      RefreshWriter(SelectedDrive(), speed_box_->currentIndex(), !name_edit_->text().isEmpty());
  QWidget* const options[] = {erase_, burn_, test_write_, proof_, speed_box_};
  // With no writer every job control is disabled and the red label returns.
  if (!s.writer) {
    for (QWidget* w : options) w->setEnabled(false);
    SetDiscLabel(QStringLiteral("No CD-R/RW disc in"), true);
    return;  // the speed list stays as it was
  }
  for (QWidget* w : options) w->setEnabled(true);
  // The test-write box can stay disabled even when the writer itself is usable.
  test_write_->setEnabled(s.test_write);
  {
    // Without the blocker, repopulating the speed box would fire currentIndexChanged and re-enter
    // Refresh from inside itself.
    const QSignalBlocker quiet(speed_box_);
    speed_box_->clear();
    for (const SpeedChoice& c : s.speeds)
      speed_box_->addItem(FromStd(c.label), QVariant::fromValue(static_cast<uint>(c.value)));
    speed_box_->setCurrentIndex(s.chosen_speed);
  }
  burn_->setEnabled(s.burn_enabled);
  erase_->setEnabled(s.erase_enabled);
  SetDiscLabel(FromStd(s.disc_label), s.label_red);
}

void BurnDialog::LockControls(bool close) {
  // Everything the user could change is frozen. For a burn, Close stays enabled because it becomes
  // Cancel; an erase disables it too.
  for (QWidget* w :
       std::initializer_list<QWidget*>{erase_, burn_, test_write_, proof_, name_edit_, browse_,
                                       drive_box_, speed_box_, mode1_, mode2_})
    w->setEnabled(false);
  if (close) close_->setEnabled(false);
}

void BurnDialog::BurnClicked() {
  // idle_ stops a second job from starting from a queued click while one runs.
  if (!idle_) return;
  idle_ = false;
  // Each job gets a fresh Running, so no status or flag from the previous job carries over.
  run_ = std::make_shared<Running>();
  BurnJob& job = run_->job;
  // The job's own refresh decides: the disc may have changed since the last.
  job.drive = SelectedDrive();
  job.speed_index = speed_box_->currentIndex();
  LockControls(false);
  close_->setText(QStringLiteral("&Cancel"));
  setWindowTitle(kCaption);
  job.image_path = name_edit_->text().toStdString();
  job.test_write = test_write_->isChecked();
  job.burn_proof = proof_->isChecked();
  // Row -1, an empty speed list, is passed on as kNoSpeedChosen rather than as a speed.
  job.write_speed = speed_box_->currentIndex() < 0
                        ? kNoSpeedChosen
                        : static_cast<uint16_t>(speed_box_->currentData().toUInt());
  job.mode1 = mode1_->isChecked();
  // SelectedDriveIndex is only meaningful when a drive was found, hence the guard.
  if (job.drive) job.max_transfer = drives_[SelectedDriveIndex()].max_transfer;
  StartJob(false);
}

void BurnDialog::EraseClicked() {
  if (!idle_) return;
  // An erase reports no progress of its own: the caption says it runs.
  setWindowTitle(kCaption + QStringLiteral(" (Erasing ...)"));
  status_->setText(QStringLiteral("Erasing now ..."));
  gauge_->setValue(0);
  idle_ = false;
  run_ = std::make_shared<Running>();
  BurnJob& job = run_->job;
  job.erase = true;
  job.drive = SelectedDrive();
  // An erase cannot be cancelled from here: Close is disabled as well.
  LockControls(true);
  // Unlike a burn, an erase shows its progress area at once, on the default 0..100 range.
  RevealProgress(true);
  erase_timer_.start();
  StartJob(true);
}

void BurnDialog::StartJob(bool erase) {
  // The worker lambda holds a copy of the shared pointer, which keeps Running alive. The status
  // callback is stored inside the job, which Running owns, so it captures a raw pointer: a shared
  // pointer there would make Running own itself.
  std::shared_ptr<Running> run = run_;
  Running* r = run.get();
  // The status callback only stores the text and raises the flag under the mutex; ShowProgress
  // picks both up on the timer.
  run->job.on_status = [r](const std::string& text) {
    const std::lock_guard<std::mutex> lock(r->mutex);
    r->status = FromStd(text);
    r->status_pending = true;
  };
  // Only a burn is polled; an erase moves its gauge with erase_timer_.
  if (!erase) progress_timer_.start();
  StartWorker([run] { run->job.Run(); }, [this, erase] { JobFinished(erase); });
}

void BurnDialog::ShowProgress() {
  // Before the first job there is nothing to show.
  if (!run_) return;
  const BurnJob& job = run_->job;
  const uint64_t maximum = job.maximum();
  // The range is set once, the first time the job reports a non-zero maximum that differs from the
  // gauge's. For example, with the gauge at 0..100 and a job maximum of 300000, the range becomes
  // minimum..300000; later ticks find the two equal and only move the value.
  if (maximum != 0 && static_cast<uint64_t>(gauge_->maximum()) != maximum) {
    // The job has its range: the status and gauge come into view.
    gauge_->setRange(static_cast<int>(job.minimum()), static_cast<int>(maximum));
    gauge_->setValue(0);
    RevealProgress(true);
  }
  if (maximum != 0) gauge_->setValue(static_cast<int>(job.position()));
  // The mutex covers only the status text and its flag.
  const std::lock_guard<std::mutex> lock(run_->mutex);
  if (run_->status_pending) {
    status_->setText(run_->status);
    run_->status_pending = false;
  }
}

void BurnDialog::RevealProgress(bool shown) {
  // The dialog is as high as what it shows: the status and gauge appear
  // while a job runs and go again when it ends.
  progress_box_->setVisible(shown);
  // The layout is activated first so that adjustSize sees the new size hint and can shrink the
  // dialog when the progress area is hidden.
  layout()->activate();
  adjustSize();
}

void BurnDialog::CloseClicked() {
  // When idle, Close closes the dialog; during a burn it acts as Cancel.
  if (idle_) {
    accept();
    return;
  }
  if (run_) run_->job.Cancel();
  // Close stays disabled after a cancel request until JobFinished enables it again.
  close_->setEnabled(false);
}

void BurnDialog::JobFinished(bool erase) {
  progress_timer_.stop();
  // A last look picks up the final position and any status the worker set after the previous tick.
  ShowProgress();
  idle_ = true;
  if (erase) {
    erase_timer_.stop();
    setWindowTitle(kCaption);
    // A refused erase says why: the drive's sense, recorded by the job.
    if (run_->job.result_code != 0)
      Ui().Message(this, ErrorMessage(run_->job.result_code), QStringLiteral("ERROR"));
  } else {
    const int code = run_->job.result_code;
    // A result code of 0 means success. A non-zero code with the cancel flag set is reported as a
    // cancel with no message; any other code shows the error and then the Failure caption.
    if (code == 0) {
      setWindowTitle(kCaption + QStringLiteral(" (Success)"));
    } else if (run_->job.cancelled()) {
      setWindowTitle(kCaption + QStringLiteral(" (Cancel)"));
    } else {
      Ui().Message(this, ErrorMessage(code), QStringLiteral("ERROR"));
      setWindowTitle(kCaption + QStringLiteral(" (Failure)"));
    }
    close_->setText(QStringLiteral("&Close"));
  }
  // These are the controls whose state does not depend on the writer; the Refresh that follows
  // decides Burn, Erase, test write, Burn Proof and speed.
  for (QWidget* w :
       std::initializer_list<QWidget*>{mode1_, mode2_, name_edit_, browse_, drive_box_, close_})
    w->setEnabled(true);
  Refresh();
  // The gauge goes back to 0..100, so the next burn's range check sees its maximum as new and an
  // erase starts again on the 0..100 scale.
  RevealProgress(false);
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
}

// The dialog is modal and is destroyed when it returns, which releases the drives unless a job is
// still running.
void RunBurnDialog(QWidget* owner) {
  BurnDialog dialog(owner);
  dialog.exec();
}

}  // namespace dravo::ui
