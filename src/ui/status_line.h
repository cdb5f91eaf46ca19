// The window's title and status line: the caption (the image's path, with
// a '*' once it is modified), the total size with its gauge, the boot
// indicator, and the panels that sum up the list's selection and the
// current directory.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

class QLabel;
class QMainWindow;
class QProgressBar;
class QWidget;

namespace dravo {
class DravoISOControl;
class DravoISONodeObject;
class DravoISONodeTree;
}  // namespace dravo

namespace dravo::ui {

class StatusLine {
 public:
  // Names `window` with the program's title alone.
  explicit StatusLine(QMainWindow* window);

  // The size display of the main toolbar, the boot indicator of the tree's
  // toolbar, and the two panels of the status bar.
  QWidget* BuildSizeBox();
  QLabel* BuildBootIndicator();
  void BuildPanels();

  // The caption of a newly shown image: its path, or "New image file".
  void ShowImage(const DravoISOControl& image);
  // The total size, and the '*' of the caption once the image is modified.
  void UpdateSize(const DravoISOControl& image);
  // "Bootable", what boots a kept boot set-up ("BIOS + UEFI"), or "No boot
  // image".
  void ShowBoot(const DravoISOControl& image, bool bootable);
  void ShowDirectory(const DravoISONodeTree* dir);
  void ShowSelection(const QList<DravoISONodeObject*>& entries);

  QString size_text() const;
  QProgressBar* size_gauge() const { return size_gauge_; }
  QString selection_summary() const;
  QString directory_summary() const;
  bool boot_shown() const { return boot_shown_; }
  const QString& boot_summary() const { return boot_summary_; }

 private:
  static constexpr int kGaugeMaximum = 360000;  // blocks of an 80-minute CD

  QMainWindow* window_;
  QLabel* size_label_ = nullptr;
  QProgressBar* size_gauge_ = nullptr;
  QLabel* boot_indicator_ = nullptr;
  QLabel* selection_panel_ = nullptr;
  QLabel* directory_panel_ = nullptr;
  bool modified_shown_ = false;
  bool boot_shown_ = false;
  QString boot_summary_;
};

}  // namespace dravo::ui
