/*
 * Builds the Properties dialog for one image. The Label tab edits nine volume texts for either the
 * ISO 9660 or the Joliet descriptor, and the ISO tab holds the file system choices, the name
 * level, the serial number options and a read-only boot summary. Both text blocks are copied from
 * the image at construction, and switching the mode combo stores the shown block's changed fields
 * before loading the other block. Apply, run by OK, stores the shown block and sends the image
 * only what differs from it, then writes the remaining choices to the process-wide volume
 * settings.
 */
#include "ui/properties_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/boot_preserve.h"
#include "engine/operations.h"
#include "engine/volume_properties.h"

namespace dravo::ui {

namespace {
// The field captions, indexed by the same field number that LoadVolumeText and StoreVolumeText
// take.
constexpr const char* kLabels[9] = {"Volume Label",   "System Identifier", "Volume Set",
                                    "Publisher",      "Data Preparer",     "Application",
                                    "Copyright File", "Abstract File",     "Bibliographic File"};
constexpr int kLimits[9] = {16, 16, 64, 64, 64, 64, 18, 18, 18};
constexpr int kSystemField = 1;
}  // namespace

// Maps the engine's name for the shown tree to a caption; any name not listed here reads as a new
// image.
QString ShownTreeText(const DravoISOControl& image) {
  const std::string& tree = image.ShownTree();
  if (tree == "udf")
    return QStringLiteral("UDF %1 (the files of the image's UDF file system)")
        .arg(QString::fromStdString(image.UdfRevision()));
  if (tree == "rock_ridge") return QStringLiteral("ISO 9660 with Rock Ridge names");
  if (tree == "joliet") return QStringLiteral("Joliet");
  if (tree == "iso9660") return QStringLiteral("ISO 9660");
  return QStringLiteral("A new image");
}

PropertiesDialog::PropertiesDialog(QWidget* owner, DravoISOControl* image)
    : QDialog(owner), image_(image) {
  setWindowTitle(QStringLiteral("Properties"));
  auto* tabs = new QTabWidget;
  tabs->addTab(BuildLabelTab(), QStringLiteral("Label"));
  tabs->addTab(BuildIsoTab(), QStringLiteral("ISO"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // Apply runs before accept, so the image and the settings are updated by the time the caller
  // sees the dialog accepted.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    Apply();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);

  // The dialog's start: the image's texts in ISO mode, the settings.
  const VolumeSettings& settings = ProcessVolumeSettings();
  // The edits work on these copies; the image is only changed through SetVolumeOptions in Apply.
  blocks_[0] = image->PrimaryText();
  blocks_[1] = image->JolietText();
  // Index 0 matches the combo's first item, so the ISO9660 block is the one loaded and shown
  // first.
  mode_shown_ = 0;
  LoadEdits(false);
  same_->setChecked(settings.same_text);
  joliet_->setChecked(image->WritesJoliet());
  rock_->setChecked(image->WritesRockRidge());
  rock_label_->setText(
      image->HasRockRidge()
          ? QStringLiteral("POSIX names, permissions, links and times (RRIP %1) in this image")
                .arg(QString::fromStdString(image->RockRidgeVersion()))
          : QStringLiteral("None in this image"));
  tree_label_->setText(ShownTreeText(*image));
  SameClicked();
  udf_->setChecked(image->WritesUdf());
  (image->WritesLongIsoNames() ? level2_ : level1_)->setChecked(true);
  pvd_.check->setChecked(settings.correct_pvd_serial);
  svd_.check->setChecked(settings.correct_svd_serial);
  (settings.keep_pvd_serial ? pvd_.keep : pvd_.number)->setChecked(true);
  (settings.keep_svd_serial ? svd_.keep : svd_.number)->setChecked(true);
  pvd_.value->setValue(settings.pvd_serial_value);
  svd_.value->setValue(settings.svd_serial_value);
  // Runs after the checks and radios are set, so each group's enable state follows the loaded
  // settings; with its check off, a group's radios and value stay disabled.
  SerialClicked(pvd_);
  SerialClicked(svd_);
  // Appends the descriptor's current serial to the keep caption, so the user sees the value that
  // keeping it would preserve.
  pvd_.keep->setText(pvd_.keep->text() + QStringLiteral("SN: %1").arg(image->PrimaryChecksum()));
  svd_.keep->setText(svd_.keep->text() + QStringLiteral("SN: %1").arg(image->JolietChecksum()));
  // Runs last: with Joliet off it forces ISO mode and disables the Joliet-only controls,
  // overriding the SVD enable state that SerialClicked set.
  JolietClicked();
}

QWidget* PropertiesDialog::BuildLabelTab() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  mode_ = new QComboBox;
  mode_->addItems({QStringLiteral("ISO9660"), QStringLiteral("Joliet")});
  form->addRow(mode_);
  for (size_t i = 0; i < 9; ++i) {
    // No QLineEdit::setMaxLength: it would cut the longer texts of images
    // made elsewhere as soon as they are loaded.
    auto* e = new QLineEdit;
    edits_[i] = e;
    form->addRow(QString::fromLatin1(kLabels[i]), e);
    // textEdited fires only for user edits, not for setText, so loading a long text never reaches
    // LimitTyping; the lambda passes the field index i.
    connect(e, &QLineEdit::textEdited, this, [this, i](const QString& t) { LimitTyping(i, t); });
  }
  same_ = new QCheckBox(QStringLiteral("Also use the ISO9660 text  for Joliet"));
  form->addRow(same_);
  connect(mode_, &QComboBox::currentIndexChanged, this, [this](int m) { ModeChanged(m); });
  connect(same_, &QCheckBox::clicked, this, [this] { SameClicked(); });
  return page;
}

PropertiesDialog::SerialControls PropertiesDialog::BuildSerial(const QString& title) {
  SerialControls s;
  s.check = new QCheckBox(title);
  s.keep = new QRadioButton(QStringLiteral("Keep serial number with original value."));
  // "nunber" is the caption as the program has always spelled it; keep it.
  s.number = new QRadioButton(QStringLiteral("Keep serial nunber with "));
  s.value = new QDoubleSpinBox;
  s.value->setDecimals(0);
  // Zero decimals and a range up to 4294967295 let the spin box hold any 32-bit unsigned serial,
  // which an int-based spin box could not.
  s.value->setRange(0, 4294967295.0);
  // Starts disabled; SerialClicked enables the radios and value once the check is on.
  s.keep->setEnabled(false);
  s.number->setEnabled(false);
  s.value->setEnabled(false);
  return s;
}

QWidget* PropertiesDialog::BuildIsoTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);

  auto* fs = new QGroupBox(QStringLiteral("CD File System"));
  auto* fs_layout = new QFormLayout(fs);
  joliet_ = new QCheckBox(QStringLiteral("Joliet"));
  udf_ = new QCheckBox(QStringLiteral("UDF"));
  fs_layout->addRow(
      joliet_,
      new QLabel(QStringLiteral("Secondary Volume Descriptor and directories using Unicode")));
  fs_layout->addRow(udf_, new QLabel(QStringLiteral("Universal Disk Format")));
  rock_ = new QCheckBox(QStringLiteral("Rock Ridge"));
  rock_label_ = new QLabel;
  fs_layout->addRow(rock_, rock_label_);
  tree_label_ = new QLabel;
  fs_layout->addRow(QStringLiteral("Tree shown"), tree_label_);
  layout->addWidget(fs);

  auto* names = new QGroupBox(QStringLiteral("File / Directory names  length"));
  auto* names_layout = new QVBoxLayout(names);
  level1_ = new QRadioButton(QStringLiteral("ISO Level 1 (DOS: Max. of 11 = 8 + 3 chars)"));
  level2_ = new QRadioButton(QStringLiteral("ISO Level 2 (Windows/Unix: Max. of 31 chars)"));
  names_layout->addWidget(level1_);
  names_layout->addWidget(level2_);
  layout->addWidget(names);

  auto* serial = new QGroupBox(QStringLiteral("Volume Serial Number"));
  auto* serial_layout = new QVBoxLayout(serial);
  pvd_ = BuildSerial(QStringLiteral("Correct the serial number of  Primary Volume Descriptor"));
  svd_ = BuildSerial(QStringLiteral("Correct the serial number of  Secondary Volume Descriptor"));
  for (const SerialControls* s : {&pvd_, &svd_}) {
    // Each pair of radios is exclusive on its own.
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(16, 0, 0, 0);
    v->addWidget(s->keep);
    auto* row = new QHBoxLayout;
    row->addWidget(s->number);
    row->addWidget(s->value, 1);
    v->addLayout(row);
    serial_layout->addWidget(s->check);
    serial_layout->addWidget(box);
    // SerialControls holds only pointers, so the copied value names the same widgets;
    // SerialClicked is static, so the lambdas need no this.
    const SerialControls copy = *s;
    connect(s->check, &QCheckBox::clicked, this, [copy] { SerialClicked(copy); });
    // The radios of a pair are exclusive, so checking number unchecks keep; this toggled signal
    // therefore also fires then and updates the value box.
    connect(s->keep, &QRadioButton::toggled, this, [copy] { SerialClicked(copy); });
  }
  layout->addWidget(serial);
  // What boots the image and what its system area holds; kept by a save.
  if (image_ && image_->BootSetup()) {
    auto* boot = new QGroupBox(QStringLiteral("Boot"));
    auto* boot_layout = new QFormLayout(boot);
    const BootModel& m = *image_->BootSetup();
    boot_summary_ = new QLabel(QString::fromStdString(m.Summary()));
    boot_layout->addRow(QStringLiteral("Boots:"), boot_summary_);
    QStringList kinds;
    for (const std::string& k : m.SystemAreaKinds()) kinds << QString::fromStdString(k);
    boot_layout->addRow(QStringLiteral("System area:"),
                        new QLabel(kinds.isEmpty() ? QStringLiteral("empty") : kinds.join(" + ")));
    boot_layout->addRow(QStringLiteral("Catalog entries:"),
                        new QLabel(QString::number(m.parsed.entries.size())));
    layout->addWidget(boot);
  }
  layout->addStretch();
  connect(joliet_, &QCheckBox::clicked, this, [this] { JolietClicked(); });
  return page;
}

// For example, with limit 16 and a 16-character text, typing one more character gives 17, which
// exceeds both the limit and the previous length, so the old text is restored. Deleting from a
// loaded 20-character text gives 19, which is not longer than before, so it is accepted.
void PropertiesDialog::LimitTyping(size_t field, const QString& typed) {
  QLineEdit* e = edits_[field];
  const int limit = kLimits[field];
  const QString& before = last_typed_[field];
  if (typed.size() > limit && typed.size() > before.size()) {
    // Moves the cursor back by the number of characters just added (a 3-character paste moves it 3
    // places back), clamped at 0.
    const int cursor = e->cursorPosition() - static_cast<int>(typed.size() - before.size());
    e->setText(before);
    e->setCursorPosition(std::max(0, cursor));
    return;
  }
  // Each accepted text becomes the baseline for the next keystroke.
  last_typed_[field] = typed;
}

void PropertiesDialog::LoadEdits(bool joliet_mode) {
  const int m = joliet_mode ? 1 : 0;
  const VolumeText& block = blocks_[m];
  for (size_t i = 0; i < 9; ++i) {
    // loaded_ records the text exactly as shown, so StoreEdits can tell untouched fields apart.
    loaded_[m][i] = QString::fromStdString(LoadVolumeText(block, i, joliet_mode));
    // Resets the typing baseline to the loaded text; otherwise LimitTyping would compare against
    // the other block's text.
    last_typed_[i] = loaded_[m][i];
    edits_[i]->setText(loaded_[m][i]);
    // Long texts show their start, as typed, not their end.
    edits_[i]->setCursorPosition(0);
  }
}

void PropertiesDialog::StoreEdits(bool joliet_mode) {
  // Only texts the user changed are written back: the others keep their
  // bytes, also those that are not valid in this system's encoding.
  const int m = joliet_mode ? 1 : 0;
  VolumeText& block = blocks_[m];
  for (size_t i = 0; i < 9; ++i) {
    const QString text = edits_[i]->text();
    if (text == loaded_[m][i]) continue;
    StoreVolumeText(block, i, text.toStdString(), joliet_mode);
    // Updating loaded_ makes a repeat store of the same text a no-op; edited_ stays set so Apply
    // still sends the text.
    loaded_[m][i] = text;
    edited_[m][i] = true;
  }
}

void PropertiesDialog::ModeChanged(int mode) {
  // A negative mode comes from a combo with no selection. The equal case also absorbs
  // JolietClicked's explicit call after setCurrentIndex(0) has already switched the mode through
  // the signal.
  if (mode < 0 || mode == mode_shown_) return;
  StoreEdits(mode_shown_ == 1);
  LoadEdits(mode == 1);
  // In Joliet mode with the same-text box checked, the edits are locked, because the ISO texts
  // will be used for Joliet.
  const bool enabled = mode == 0 || !same_->isChecked();
  for (QLineEdit* e : edits_) e->setEnabled(enabled);
  mode_shown_ = mode;
}

void PropertiesDialog::SameClicked() {
  // Only the Joliet edits depend on the box; ISO mode always stays editable.
  if (mode_shown_ == 1)
    for (QLineEdit* e : edits_) e->setEnabled(!same_->isChecked());
}

void PropertiesDialog::JolietClicked() {
  if (joliet_->isChecked()) {
    mode_->setEnabled(true);
    same_->setEnabled(true);
    svd_.check->setEnabled(true);
    svd_.keep->setEnabled(true);
    svd_.number->setEnabled(true);
    SerialClicked(svd_);
  } else {
    // Forcing ISO mode first stores any changed Joliet edits into their block, so they are not
    // lost.
    mode_->setCurrentIndex(0);
    ModeChanged(0);
    mode_->setEnabled(false);
    same_->setEnabled(false);
    svd_.check->setEnabled(false);
    svd_.keep->setEnabled(false);
    svd_.number->setEnabled(false);
    svd_.value->setEnabled(false);
  }
}

void PropertiesDialog::SerialClicked(const SerialControls& s) {
  // Counting isEnabled means that a disabled SVD check, as when Joliet is off, turns its radios
  // and value off even while it is checked.
  const bool on = s.check->isChecked() && s.check->isEnabled();
  s.keep->setEnabled(on);
  s.number->setEnabled(on);
  s.value->setEnabled(on && s.number->isChecked());
}

void PropertiesDialog::Apply() {
  // Stores the shown block, so its changes reach loaded_ and edited_ before the texts are
  // gathered.
  StoreEdits(mode_shown_ == 1);
  VolumeSettings& settings = ProcessVolumeSettings();
  settings.same_text = same_->isChecked();
  // UDF: written beside ISO 9660 by the next save as a new file, and asked
  // for new images from now on.
  settings.udf_option = udf_->isChecked();
  // What the user changed goes to the image by the engine's rule (which
  // also gives the ISO texts to Joliet under the same-text box); the rest
  // keeps its bytes. The ISO texts go last: with the box, they win.
  VolumeOptions options;
  // Each option is set only when the dialog differs from the image; an option left unset keeps the
  // image as it is.
  if (joliet_->isChecked() != (image_->WritesJoliet())) options.joliet = joliet_->isChecked();
  if (rock_->isChecked() != image_->WritesRockRidge()) options.rock_ridge = rock_->isChecked();
  // A checked level 1 means short names, so the radio is compared with the negation of
  // WritesLongIsoNames.
  if (level1_->isChecked() != !image_->WritesLongIsoNames())
    options.long_iso_names = !level1_->isChecked();
  for (int m : {1, 0})
    for (size_t i = 0; i < 9; ++i)
      if (edited_[m][i]) options.texts.push_back({i, loaded_[m][i].toStdString(), m == 1});
  // The label as the dialog left it: the Joliet one when Joliet is written.
  // A label nobody typed stays as the image has it, whole.
  options.relabel = label_edited() || options.joliet.has_value();
  if (udf_->isChecked() != image_->WritesUdf()) options.udf = udf_->isChecked();
  SetVolumeOptions(*image_, options);
  settings.correct_pvd_serial = pvd_.check->isChecked();
  settings.correct_svd_serial = svd_.check->isChecked();
  settings.keep_pvd_serial = pvd_.keep->isChecked();
  // The spin box's range and zero decimals keep its value a whole number that fits in uint32_t.
  settings.pvd_serial_value = static_cast<uint32_t>(pvd_.value->value());
  settings.keep_svd_serial = svd_.keep->isChecked();
  settings.svd_serial_value = static_cast<uint32_t>(svd_.value->value());
}

}  // namespace dravo::ui
