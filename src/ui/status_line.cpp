/*
 * Builds and updates the title and status widgets of a main window. The Build methods create the
 * labels and gauge that the Show and Update methods later write into, so they must run first. Each
 * Show or Update call reads the image's current state and rewrites one display; the '*' of the
 * title is appended once and remembered in modified_shown_, which ShowImage clears when it resets
 * the title.
 */
#include "ui/status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>

#include "engine/boot_preserve.h"
#include "engine/control.h"
#include "tree/directory.h"
#include "ui/image_views.h"

namespace dravo::ui {

namespace {

const QString kTitle = QStringLiteral("Dravo ISO Maker");

// The boot indicator's pictures: "Bootable", what boots a kept hybrid set-up
// ("BIOS + UEFI"), or "No boot image".
QPixmap BootPicture(bool bootable, const QString& caption) {
  QPixmap p(94, 22);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = bootable ? QColor(0x2E, 0x8B, 0x57) : QColor(0x99, 0x99, 0x99);
  painter.setPen(color);
  painter.setBrush(bootable ? QColor(0xE3, 0xF4, 0xEA) : QColor(0xF2, 0xF2, 0xF2));
  painter.drawRoundedRect(QRectF(0.5, 0.5, 93, 21), 4, 4);
  // An unbootable image always shows "No boot image", whatever the caption; an empty caption gives
  // "Bootable".
  painter.drawText(p.rect(), Qt::AlignCenter,
                   !bootable           ? QStringLiteral("No boot image")
                   : caption.isEmpty() ? QStringLiteral("Bootable")
                                       : caption);
  return p;
}

}  // namespace

StatusLine::StatusLine(QMainWindow* window) : window_(window) {
  window_->setWindowTitle(kTitle);
}

QWidget* StatusLine::BuildSizeBox() {
  size_label_ = new QLabel(QStringLiteral("Total Size: 0M"));
  size_label_->setMinimumWidth(89);
  size_gauge_ = new QProgressBar;
  // UpdateSize clamps the sector count to this maximum before setting the value.
  size_gauge_->setRange(0, kGaugeMaximum);
  size_gauge_->setTextVisible(false);
  // The gauge gives way first on a narrow window, so that the size stays.
  size_gauge_->setMinimumWidth(1);
  size_gauge_->setMaximumHeight(16);
  size_gauge_->setStyleSheet(
      QStringLiteral("QProgressBar { border: 1px solid #9a9a9a; background: white; }"
                     "QProgressBar::chunk { background: #57A5FB; }"));
  auto* size_box = new QWidget;
  auto* row = new QHBoxLayout(size_box);
  row->setContentsMargins(4, 0, 4, 0);
  row->addWidget(size_label_);
  row->addWidget(size_gauge_, 1);
  // Then the fixed note is cut; the total size itself keeps its room.
  auto* note = new QLabel(QStringLiteral("Max. 700M (10G for DVD)"));
  note->setMinimumWidth(1);
  row->addWidget(note);
  size_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return size_box;
}

QLabel* StatusLine::BuildBootIndicator() {
  boot_indicator_ = new QLabel;
  boot_indicator_->setObjectName(QStringLiteral("BootImager"));
  return boot_indicator_;
}

void StatusLine::BuildPanels() {
  selection_panel_ = new QLabel;
  directory_panel_ = new QLabel;
  // Two sunken panels, told apart as the classic status bar shows them.
  for (QLabel* panel : {selection_panel_, directory_panel_}) {
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    panel->setContentsMargins(4, 0, 4, 0);
  }
  selection_panel_->setMinimumWidth(150);
  directory_panel_->setMinimumWidth(50);
  window_->statusBar()->addPermanentWidget(selection_panel_);
  window_->statusBar()->addPermanentWidget(directory_panel_);
}

void StatusLine::ShowImage(const DravoISOControl& image) {
  window_->setWindowTitle(image.ImagePath().empty()
                              ? kTitle + QStringLiteral(" - New image file")
                              : kTitle + QStringLiteral(" - ") +
                                    QString::fromStdString(image.ImagePath()));
  // The rebuilt title carries no '*', so the next UpdateSize of a modified image adds it again.
  modified_shown_ = false;
}

void StatusLine::UpdateSize(const DravoISOControl& image) {
  const uint64_t sectors = image.TotalSectors();
  // Sectors times kSectorSize gives bytes; integer division by 1048576 floors to whole MiB, so 1.9
  // MiB shows as "1M".
  const uint64_t mib = sectors * DravoISOControl::kSectorSize / 1048576;
  size_label_->setText(QStringLiteral("Total Size: %1M").arg(mib));
  // Clamping before the cast fills the gauge for a larger image instead of overflowing int.
  size_gauge_->setValue(static_cast<int>(std::min<uint64_t>(sectors, kGaugeMaximum)));
  if (!modified_shown_ && image.IsModified()) {
    modified_shown_ = true;
    // Appended to whatever title is shown, once only because of modified_shown_.
    window_->setWindowTitle(window_->windowTitle() + QLatin1Char('*'));
  }
}

QString StatusLine::size_text() const {
  return size_label_->text();
}

void StatusLine::ShowBoot(const DravoISOControl& image, bool bootable) {
  boot_shown_ = bootable;
  // A kept boot set-up says what boots it (a loaded floppy replaces it).
  QString caption, tip = QStringLiteral("Bootable");
  const BootModel* boot = image.BootSetup();
  // A caption is set only when bootable, a set-up exists and no boot file was loaded; otherwise it
  // stays empty and the tooltip plain "Bootable".
  if (bootable && boot && !image.HasLoadedBootFile()) {
    const QString summary = QString::fromStdString(boot->Summary());
    // Keeps the text before the first " (", so "BIOS + UEFI (two entries)" gives "BIOS + UEFI"
    // while the tooltip keeps the whole summary.
    caption = summary.section(QStringLiteral(" ("), 0, 0);
    tip = QStringLiteral("Bootable: ") + summary;
  }
  // Empty whenever no caption was chosen, matching the picture.
  boot_summary_ = caption;
  boot_indicator_->setPixmap(BootPicture(bootable, caption));
  boot_indicator_->setToolTip(bootable ? tip : QStringLiteral("No boot image"));
}

void StatusLine::ShowDirectory(const DravoISONodeTree* dir) {
  // A null directory clears the panel; otherwise the count of direct children and their byte
  // total.
  directory_panel_->setText(
      dir ? FilesSummary(static_cast<int>(dir->children().size()), dir->children_bytes())
          : QString());
}

void StatusLine::ShowSelection(const QList<DravoISONodeObject*>& entries) {
  if (entries.isEmpty()) {
    selection_panel_->clear();
    return;
  }
  uint64_t bytes = 0;
  // Sizes add up in 64 bits; only the count is narrowed to int.
  for (const DravoISONodeObject* e : entries) bytes += e->data_length();
  selection_panel_->setText(FilesSummary(static_cast<int>(entries.size()), bytes));
}

QString StatusLine::selection_summary() const {
  return selection_panel_->text();
}
QString StatusLine::directory_summary() const {
  return directory_panel_->text();
}

}  // namespace dravo::ui
