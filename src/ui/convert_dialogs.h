// The converter dialog (source and output file) and the conversion
// progress dialog shared by the four conversions and the floppy copy.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "convert/convert.h"
#include "ui/job_dialog.h"
#include "ui/ui_services.h"

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace dravo::ui {

enum ConvertKind { kIsoToBin, kBinToIso, kAnyToIso, kAnyToBin };

class ConverterDialog : public QDialog {
  Q_OBJECT
 public:
  ConverterDialog(QWidget* owner, ConvertKind kind);
  QString source() const;
  QString output() const;
  QLineEdit* source_edit() const { return source_; }
  QComboBox* output_edit() const { return output_; }
  QPushButton* convert_button() const { return convert_; }

 private:
  void UpdateButton();
  FileChoice source_choice_;
  FileChoice output_choice_;
  QLineEdit* source_;
  QComboBox* output_;
  QPushButton* convert_;
};

class ConvertProgressDialog : public JobDialog {
  Q_OBJECT
 public:
  ConvertProgressDialog(QWidget* owner, const QString& caption, Conversion conversion,
                        const std::string& source, const std::string& output);
  int error_code() const { return job_.result_code; }
  bool cancel_pressed() const { return cancel_pressed_; }
  // Esc and the close box work as Cancel.
  QPushButton* cancel_button() const { return cancel_; }

 private:
  ConvertJob job_;
  bool cancel_pressed_ = false;
  QProgressBar* gauge_;
  QPushButton* cancel_;
};

// A conversion command from its dialog to its end; errors are shown.
void RunConversion(QWidget* owner, ConvertKind kind);
// "Make boot image from floppy disk ...": the floppy device is /dev/fd0
// unless DRAVO_FLOPPY_DEVICE names another (or a file standing in for it).
void RunFloppyCopy(QWidget* owner);

// The main window's open-dialog filter (image files).
extern const char kImageFilter[];

}  // namespace dravo::ui
