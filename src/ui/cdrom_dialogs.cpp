/*
 * Reads a disc into a file or exports its boot image, in two dialogs. MakeFromCdDialog registers
 * every drive, lists them all, and records the chosen drive, output path and mode.
 * CdRomProgressDialog is created as its child, copies those choices into a shared CdReadJob,
 * starts the job on a worker at once and polls it with a timer, then ends as Accepted or Rejected.
 * RunMakeFromCd chains the two and turns the outcome into an error or cancel message. The choice
 * dialog must outlive the read, because its destructor releases the drives.
 */
#include "ui/cdrom_dialogs.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "ui/image_views.h"
#include "ui/ui_services.h"

namespace dravo::ui {

MakeFromCdDialog::MakeFromCdDialog(QWidget* owner)
    : QDialog(owner),
      drive_box_(new QComboBox),
      name_edit_(new QLineEdit),
      browse_(new QToolButton),
      image_(new QRadioButton(QStringLiteral("Make CD Image"))),
      boot_(new QRadioButton(QStringLiteral("Export Boot Image"))),
      ok_(new QPushButton(QStringLiteral("OK"))) {
  setWindowTitle(QStringLiteral("Make ISO From CDRom"));

  auto* source = new QGroupBox(QStringLiteral("Source CD-ROM"));
  auto* source_rows = new QVBoxLayout(source);
  // "CD-RROM" is the caption as the program has always spelled it; keep it.
  source_rows->addWidget(new QLabel(QStringLiteral("Choose your CD-RROM")));
  source_rows->addWidget(drive_box_);
  drive_box_->setMinimumWidth(340);

  auto* output = new QGroupBox(QStringLiteral("Output File"));
  auto* output_row = new QHBoxLayout(output);
  browse_->setText(QStringLiteral("..."));
  browse_->setIcon(ThemeIcon(QStringLiteral("document-save-as")));
  output_row->addWidget(name_edit_);
  output_row->addWidget(browse_);

  auto* option = new QGroupBox(QStringLiteral("Option"));
  auto* option_row = new QHBoxLayout(option);
  option_row->addWidget(image_);
  option_row->addWidget(boot_);
  // Make CD Image is preselected, which is mode 1.
  image_->setChecked(true);

  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  ok_->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(source);
  layout->addWidget(output);
  layout->addWidget(option);
  layout->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(name_edit_, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  connect(browse_, &QToolButton::clicked, this, [this] {
    const bool image = image_->isChecked();
    // The filter and extension follow the option chosen when the chooser opens; switching the
    // option later leaves a path already entered unchanged.
    const QString path =
        Ui().SaveFile(this, {QString(),
                             image ? QStringLiteral("ISO Image(*.iso)|*.iso")
                                   : QStringLiteral("Bootable Image File(*.bif)|*.bif"),
                             image ? QStringLiteral("*.iso") : QStringLiteral("*.bif")});
    if (!path.isEmpty()) name_edit_->setText(path);
  });

  // Every drive, readers and writers alike.
  cdcScanDriveLetters();
  cdcCopyDeviceList(drives_);
  // Every drive gets a row, so row i carries data i here.
  for (size_t i = 0; i < drives_.size(); ++i)
    drive_box_->addItem(QString::fromStdString(drives_[i].ListName()),
                        QVariant::fromValue(static_cast<uint>(i)));
  if (!drives_.empty()) drive_box_->setCurrentIndex(0);
  // OK needs an output path and a selected drive; the drive list does not change after
  // construction.
  UpdateOk();
  name_edit_->setFocus();
}

MakeFromCdDialog::~MakeFromCdDialog() {
  // A progress dialog still reading from one of the drives ends first.
  qDeleteAll(findChildren<CdRomProgressDialog*>(Qt::FindDirectChildrenOnly));
  cdcReleaseDriveLetters();
}

const CDC_CDROM_INFO* MakeFromCdDialog::Chosen() const {
  if (drive_box_->currentIndex() < 0) return nullptr;
  const uint32_t i = drive_box_->currentData().toUInt();
  // An index past drives_ yields null, like no selection.
  return i < drives_.size() ? &drives_[i] : nullptr;
}

CDC_HANDLE1* MakeFromCdDialog::drive() const {
  const CDC_CDROM_INFO* chosen = Chosen();
  return chosen ? chosen->drive_handle : nullptr;
}

std::string MakeFromCdDialog::source() const {
  const CDC_CDROM_INFO* chosen = Chosen();
  return chosen ? DriveSourcePath(chosen->device) : std::string();
}

QString MakeFromCdDialog::output() const {
  return name_edit_->text();
}

int MakeFromCdDialog::mode() const {
  // 1 makes an image, 0 exports the boot image.
  return image_->isChecked() ? 1 : 0;
}

void MakeFromCdDialog::UpdateOk() {
  ok_->setEnabled(!name_edit_->text().isEmpty() && drive_box_->currentIndex() >= 0);
}

CdRomProgressDialog::CdRomProgressDialog(MakeFromCdDialog* choice)
    : JobDialog(choice),
      // The file chooser asked before a file was replaced.
      job_(std::make_shared<CdReadJob>(DefaultAnswers())),
      gauge_(new QProgressBar),
      cancel_(new QPushButton(QStringLiteral("Cancel"))) {
  setWindowTitle(QStringLiteral("Import ISO from CDROM ...."));
  job_->drive = choice->drive();
  job_->mode = choice->mode();
  job_->output = choice->output().toStdString();
  job_->source = choice->source();

  auto* animation = new QLabel;
  animation->setPixmap(ThemeIcon(QStringLiteral("media-optical")).pixmap(32, 32));
  auto* top = new QHBoxLayout;
  top->addWidget(animation);
  top->addWidget(gauge_, 1);
  gauge_->setTextVisible(false);
  gauge_->setMinimumWidth(320);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(cancel_, 0, Qt::AlignRight);

  connect(cancel_, &QPushButton::clicked, this, [this] {
    job_->Cancel();
    cancel_->setEnabled(false);
  });
  // The gauge follows the job by looking at it, so the reader never waits
  // for the window.
  connect(&progress_timer_, &QTimer::timeout, this, [this] { ShowProgress(); });
  // The timer starts before the worker, so the gauge follows from the first tick.
  progress_timer_.start(kProgressTick);
  std::shared_ptr<CdReadJob> job = job_;
  StartWorker([job] { job->Run(); },
              [this] {
                progress_timer_.stop();
                ShowProgress();
                // A cancel keeps what was read and shows no message.
                done(job_->cancelled() || job_->result_code == kCdReadOk ? Accepted : Rejected);
              });
}

CdRomProgressDialog::~CdRomProgressDialog() {
  // The cancel comes first, so the wait in the base class ends once the reader stops.
  job_->Cancel();  // the base waits for the worker
}

void CdRomProgressDialog::ShowProgress() {
  const uint64_t maximum = job_->maximum();
  // A maximum of 0 means the range is not known yet, so the gauge is left as it is.
  if (maximum == 0) return;
  if (static_cast<uint64_t>(gauge_->maximum()) != maximum)
    gauge_->setRange(static_cast<int>(job_->minimum()), static_cast<int>(maximum));
  gauge_->setValue(static_cast<int>(job_->position()));
}

QString CdReadMessage(uint32_t code) {
  QString text = QString::fromStdString(CdReadErrorText(code));
  const std::string detail = FailureDetail();
  // The recorded cause, when there is one, goes on a line of its own below the reader's text.
  if (!detail.empty()) text += QLatin1Char('\n') + QString::fromStdString(detail);
  return text;
}

QString CancelledReadMessage(const QString& output) {
  // What was read stays where it was written: the user decides about it.
  const QFileInfo kept(output);
  // When no output was written there is nothing kept to report.
  if (!kept.exists()) return QStringLiteral("Reading the CD was cancelled.");
  return QStringLiteral(
             "Reading the CD was cancelled. The part read so far was kept:\n%1 (%2 bytes)")
      .arg(kept.absoluteFilePath(), FormatGrouped(static_cast<uint64_t>(kept.size())));
}

void RunMakeFromCd(QWidget* owner) {
  MakeFromCdDialog choice(owner);
  if (choice.exec() != QDialog::Accepted) return;
  // The choice dialog keeps its drives registered until the read has ended.
  CdRomProgressDialog progress(&choice);
  // Rejected means the read failed: an output equal to the input gets its own message, and any
  // other failure gets the reader's text and cause.
  if (progress.exec() != QDialog::Accepted) {
    // The job refuses the drive's own disc file (or node) as its output.
    Ui().Message(owner,
                 progress.output_code() == kOutputIsInput ? ErrorMessage(kOutputIsInput)
                                                          : CdReadMessage(progress.result_code()),
                 QStringLiteral("ERROR"));
    return;
  }
  // An accepted cancel gets a message only when it stopped before the last block; a cancel that
  // came after everything was read says nothing.
  if (progress.stopped_early())
    Ui().Message(owner, CancelledReadMessage(choice.output()), QStringLiteral("Information"));
}

}  // namespace dravo::ui
