/*
 * Converts between image formats, and copies a floppy into a boot image file. Setup maps each
 * ConvertKind to its caption, file filters, extensions and the engine's Conversion.
 * ConverterDialog collects the source and output paths and refuses an output equal to the input.
 * RunJob then runs the conversion in a ConvertProgressDialog on a worker, attached to a gauge and
 * a Cancel button. A failure shows the engine's message unless the user pressed Cancel.
 */
#include "ui/convert_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "base/errors.h"
#include "ui/image_views.h"

namespace dravo::ui {

// Each filter is a run of "description|patterns" pairs joined by '|', with patterns separated by
// ';'. The burn dialog uses this one too.
const char kImageFilter[] =
    "ISO Files(*.iso;*.bin;*.IMG;*.nrg;*.cif;*.ccd;*.vcd;*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*."
    "cdi;*.vcd;*.lcd;*.vaporCD;*.VC4;*.NCD;*.GCD;*.GI;*.P01;*.MD1;*.xa;*.C2D;*.pdi;*.ima)|*.iso;*."
    "bin;*.IMG;*.nrg;*.cif;*.ccd;*.vcd;*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*.cdi;*.vcd;*.lcd;*."
    "vaporCD;*.VC4;*.NCD;*.GCD;*.GI;*.P01;*.MD1;*.xa;*.C2D;*.pdi;*.ima|All Files(*.*)|*.*";

namespace {

constexpr char kIsoFiles[] = "CD Image files(*.ISO)|*.ISO|All Files(*.*)|*.*";
constexpr char kBinFiles[] = "BIN Image files(*.BIN)|*.BIN|All Files(*.*)|*.*";

// One row of text and the engine's conversion per ConvertKind.
struct KindSetup {
  const char* caption;
  const char* source_ext;
  const char* source_filter;
  const char* output_ext;
  const char* output_filter;
  Conversion conversion;
};

// "Convertor" is the titles' spelling as the program has always shown it; keep it.
KindSetup Setup(ConvertKind kind) {
  // Any value outside the first three kinds falls through to the any-to-BIN/CUE setup.
  switch (kind) {
    case kIsoToBin:
      return {"ISO to BIN Convertor", "ISO", kIsoFiles, "BIN", kBinFiles, Conversion::kIsoToBin};
    case kBinToIso:
      return {"BIN to ISO Convertor", "BIN", kBinFiles, "ISO", kIsoFiles, Conversion::kBinToIso};
    case kAnyToIso:
      // The any-format kinds have an empty source extension, and their source filter lists every
      // image type.
      return {"Any format to ISO Convertor", "", kImageFilter, "ISO", kIsoFiles,
              Conversion::kAnyToIso};
    case kAnyToBin:
    default:
      return {"Any format to BIN/CUE Converter",
              "",
              kImageFilter,
              "BIN",
              kBinFiles,
              Conversion::kAnyToBin};
  }
}

QToolButton* BrowseButton() {
  auto* b = new QToolButton;
  b->setText(QStringLiteral("..."));
  b->setIcon(ThemeIcon(QStringLiteral("document-open")));
  return b;
}

}  // namespace

ConverterDialog::ConverterDialog(QWidget* owner, ConvertKind kind)
    : QDialog(owner), source_(new QLineEdit), output_(new QComboBox) {
  const KindSetup s = Setup(kind);
  setWindowTitle(QString::fromLatin1(s.caption));
  source_choice_ = {QString(), QString::fromLatin1(s.source_filter),
                    QString::fromLatin1(s.source_ext)};
  output_choice_ = {QString(), QString::fromLatin1(s.output_filter),
                    QString::fromLatin1(s.output_ext)};
  // The output box is editable, so a typed path is its current text, and the editTextChanged
  // connection below keeps the button in step with it.
  output_->setEditable(true);
  output_->setMinimumWidth(360);

  auto* source_group = new QGroupBox(QStringLiteral("Choose source file: "));
  auto* source_row = new QHBoxLayout(source_group);
  auto* source_browse = BrowseButton();
  source_row->addWidget(source_);
  source_row->addWidget(source_browse);
  auto* output_group = new QGroupBox(QStringLiteral("Choose output file: "));
  auto* output_row = new QHBoxLayout(output_group);
  auto* output_browse = BrowseButton();
  output_row->addWidget(output_);
  output_row->addWidget(output_browse);

  auto* buttons = new QDialogButtonBox;
  // The Convert button is kept so that UpdateButton can enable it.
  convert_ = buttons->addButton(QStringLiteral("Convert"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // Converting a file onto itself would empty it: say so and let the user
    // choose another output.
    const std::string from = source().toStdString(), to = output().toStdString();
    // Only the "output is the input" result keeps the dialog open; any other result goes on to
    // accept.
    if (CheckOutputs(from, to, false) == kOutputIsInput) {
      Ui().Message(this, ErrorMessage(kOutputIsInput), QStringLiteral("ERROR"));
      return;
    }
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(source_group);
  layout->addWidget(output_group);
  layout->addWidget(buttons);

  connect(source_, &QLineEdit::textChanged, this, [this] { UpdateButton(); });
  connect(output_, &QComboBox::editTextChanged, this, [this] { UpdateButton(); });
  connect(source_browse, &QToolButton::clicked, this, [this] {
    const QString path = Ui().OpenFile(this, source_choice_);
    if (!path.isEmpty()) source_->setText(path);
    // The button is rechecked even when the chooser was dismissed.
    UpdateButton();
  });
  connect(output_browse, &QToolButton::clicked, this, [this] {
    const QString path = Ui().SaveFile(this, output_choice_);
    if (!path.isEmpty()) output_->setEditText(path);
    UpdateButton();
  });
  // With both paths empty, Convert starts disabled.
  UpdateButton();
}

QString ConverterDialog::source() const {
  return source_->text();
}
QString ConverterDialog::output() const {
  return output_->currentText();
}

void ConverterDialog::UpdateButton() {
  // Convert needs both a source and an output path.
  convert_->setEnabled(!source_->text().isEmpty() && !output_->currentText().isEmpty());
}

ConvertProgressDialog::ConvertProgressDialog(QWidget* owner, const QString& caption,
                                             Conversion conversion, const std::string& source,
                                             const std::string& output)
    : JobDialog(owner),
      // The file chooser asked before a file was replaced.
      job_(DefaultAnswers(), conversion, source, output),
      gauge_(new QProgressBar),
      cancel_(new QPushButton(QStringLiteral("Cancel"))) {
  setWindowTitle(caption);
  setMinimumWidth(380);
  gauge_->setTextVisible(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(gauge_);
  layout->addWidget(cancel_, 0, Qt::AlignRight);
  // The gauge and Cancel button are handed to AttachJob together with the job.
  AttachJob(job_, gauge_, nullptr, cancel_);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // cancel_pressed_ lets RunJob tell a user cancel from a failure, so a cancel shows no error.
    cancel_pressed_ = true;
    cancel_->setEnabled(false);
  });
  // The dialog ends as Accepted only when the job reports finished_ok; anything else, a cancel
  // included, is Rejected.
  StartWorker([this] { job_.Run(); }, [this] { done(job_.finished_ok ? Accepted : Rejected); });
}

namespace {
// Runs a job under the progress dialog; a failure the user did not ask for
// by cancelling shows the engine's text.
void RunJob(QWidget* owner, const QString& caption, Conversion conversion,
            const std::string& source, const std::string& output) {
  ConvertProgressDialog progress(owner, caption, conversion, source, output);
  // A Rejected run shows the engine's message unless Cancel was pressed.
  if (progress.exec() != QDialog::Accepted && !progress.cancel_pressed())
    Ui().Message(owner, ErrorMessage(progress.error_code()), QStringLiteral("ERROR"));
}
}  // namespace

void RunConversion(QWidget* owner, ConvertKind kind) {
  ConverterDialog dialog(owner, kind);
  if (dialog.exec() != QDialog::Accepted) return;
  // Setup is consulted again only for the Conversion that matches the kind the dialog was built
  // for.
  RunJob(owner, QStringLiteral("Convert ..."), Setup(kind).conversion,
         dialog.source().toStdString(), dialog.output().toStdString());
}

void RunFloppyCopy(QWidget* owner) {
  const QString path = Ui().SaveFile(
      owner, {QString(), QStringLiteral("Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*"),
              QStringLiteral("bif")});
  if (path.isEmpty()) return;
  // The device comes from the environment variable when it is set and non-empty, and is /dev/fd0
  // otherwise.
  const char* device = std::getenv("DRAVO_FLOPPY_DEVICE");
  RunJob(owner, QStringLiteral("Make boot image file from disk ..."), Conversion::kFloppy,
         device && *device ? device : "/dev/fd0", path.toStdString());
}

}  // namespace dravo::ui
