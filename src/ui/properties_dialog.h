// "Properties": the volume texts of both descriptors, the Joliet and ISO
// level choices, and the volume serial number options.
#pragma once

#include <QDialog>
#include <array>

#include "engine/control.h"

class QLabel;

class QCheckBox;
class QLabel;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QDoubleSpinBox;

namespace dravo::ui {

// Which of the image's trees the window shows, as the dialog says it.
QString ShownTreeText(const DravoISOControl& image);

class PropertiesDialog : public QDialog {
  Q_OBJECT
 public:
  PropertiesDialog(QWidget* owner, DravoISOControl* image);

  // OK: stores the texts and settings into the image and the process.
  void Apply();
  // The volume label was typed in (in either mode) before OK.
  bool label_edited() const { return edited_[0][0] || edited_[1][0]; }

  QComboBox* mode_box() const { return mode_; }
  QLineEdit* edit(int field) const { return edits_[static_cast<size_t>(field)]; }
  QCheckBox* same_box() const { return same_; }
  QCheckBox* joliet_box() const { return joliet_; }
  QCheckBox* udf_box() const { return udf_; }
  // Whether saves write Rock Ridge; the label tells what the image has.
  QCheckBox* rock_box() const { return rock_; }
  QLabel* rock_label() const { return rock_label_; }
  // Read only: the tree shown (UDF, Rock Ridge, Joliet, ISO 9660).
  QLabel* tree_label() const { return tree_label_; }
  QRadioButton* level1_radio() const { return level1_; }
  QCheckBox* pvd_serial_box() const { return pvd_.check; }
  QCheckBox* svd_serial_box() const { return svd_.check; }
  QRadioButton* pvd_keep_radio() const { return pvd_.keep; }
  QRadioButton* pvd_number_radio() const { return pvd_.number; }
  QDoubleSpinBox* pvd_value() const { return pvd_.value; }
  QDoubleSpinBox* svd_value() const { return svd_.value; }

 private:
  struct SerialControls {
    QCheckBox* check;
    QRadioButton* keep;
    QRadioButton* number;
    QDoubleSpinBox* value;
  };
  QWidget* BuildLabelTab();
  QWidget* BuildIsoTab();
  SerialControls BuildSerial(const QString& title);
  // Typing may not make a text longer than its limit; a longer loaded
  // text is shown whole and may only shrink.
  void LimitTyping(size_t field, const QString& typed);
  void LoadEdits(bool joliet_mode);
  void StoreEdits(bool joliet_mode);
  void ModeChanged(int mode);
  void SameClicked();
  void JolietClicked();
  static void SerialClicked(const SerialControls& s);

  DravoISOControl* image_;
  QLabel* boot_summary_ = nullptr;  // "BIOS + UEFI ..." for a kept boot set-up
  VolumeText blocks_[2];
  int mode_shown_ = 0;  // 0 ISO9660, 1 Joliet
  QComboBox* mode_;
  std::array<QLineEdit*, 9> edits_{};
  // Per block and field: the text shown when the block was loaded (a field
  // whose text still equals it keeps its bytes), and whether it was edited.
  QString loaded_[2][9];
  bool edited_[2][9] = {};
  QString last_typed_[9];
  QCheckBox* same_;
  QCheckBox* joliet_;
  QCheckBox* rock_;
  QLabel* rock_label_;
  QLabel* tree_label_;
  QCheckBox* udf_;
  QRadioButton* level1_;
  QRadioButton* level2_;
  SerialControls pvd_{};
  SerialControls svd_{};
};

}  // namespace dravo::ui
