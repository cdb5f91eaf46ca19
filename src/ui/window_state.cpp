/*
 * Reads and writes the main window's remembered layout through QSettings. Restore applies the
 * saved geometry, each named splitter's state and the image list's header state, then the explorer
 * pane's view style, columns and folder. Save writes the same keys back under the same two groups,
 * "Window" and "Explorer". When no saved geometry can be restored, the window is sized and centred
 * by FirstWindowPlace on the screen it is on.
 */
#include "ui/window_state.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <algorithm>

#include "ui/explorer_pane.h"
#include "ui/image_views.h"

namespace dravo::ui {

namespace {

// Restore and Save both build their QSettings here, so the organisation and application names
// always match and both reach the same store.
QSettings Settings() {
  return QSettings(QStringLiteral("DravoISO"), QStringLiteral("DravoISO"));
}

}  // namespace

QRect FirstWindowPlace(const QRect& room) {
  constexpr int kLeastWidth = 800, kLeastHeight = 557;
  // For a 1920 x 1080 room: width = min(1920, max(800, 1440)) = 1440 and height = min(1080,
  // max(557, 810)) = 810. For a 640 x 480 room the outer min wins, giving 640 x 480.
  const int width = std::min(room.width(), std::max(kLeastWidth, room.width() * 3 / 4));
  const int height = std::min(room.height(), std::max(kLeastHeight, room.height() * 3 / 4));
  QRect place(0, 0, width, height);
  place.moveCenter(room.center());
  return place;
}

void WindowState::Restore() {
  QSettings settings = Settings();
  settings.beginGroup(QStringLiteral("Window"));
  // restoreGeometry returns false when there is no usable saved value, as on the first run; only
  // then is the window placed from scratch.
  if (!window_->restoreGeometry(settings.value(QStringLiteral("Geometry")).toByteArray())) {
    // The window may not be on a screen yet, so the primary screen is used. With no screen at all,
    // a fixed 800 x 557 room gives exactly that size.
    const QScreen* shown_on =
        window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    const QRect place =
        FirstWindowPlace(shown_on ? shown_on->availableGeometry() : QRect(0, 0, 800, 557));
    window_->resize(place.size());
    window_->move(place.topLeft());
  }
  // The key is built from the object name, so unnamed splitters are skipped here and in Save
  // alike. Renaming a splitter loses its saved sizes.
  for (QSplitter* s : window_->findChildren<QSplitter*>())
    if (!s->objectName().isEmpty())
      s->restoreState(settings.value(QStringLiteral("Splitter/") + s->objectName()).toByteArray());
  list_->horizontalHeader()->restoreState(
      settings.value(QStringLiteral("ListColumns")).toByteArray());
  // The list shows each folder sorted by name: only the widths are kept.
  list_->horizontalHeader()->setSortIndicator(
      list_model_->sort_column(),
      list_model_->ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
  settings.endGroup();

  settings.beginGroup(QStringLiteral("Explorer"));
  // An invalid value means nothing has been saved yet, and the pane keeps its own default style.
  const QVariant style = settings.value(QStringLiteral("ViewStyle"));
  if (style.isValid()) explorer_->SetViewStyle(style.toInt());
  QHeaderView* columns = explorer_->details()->header();
  // The model is re-sorted only when the header state was restored. This makes the file order
  // match the sort indicator the header brought back.
  if (columns->restoreState(settings.value(QStringLiteral("Columns")).toByteArray()))
    explorer_->file_model()->sort(columns->sortIndicatorSection(), columns->sortIndicatorOrder());
  const QString folder = settings.value(QStringLiteral("Folder")).toString();
  // A saved folder that has since been removed or replaced by a file is ignored, and the pane
  // stays where it was.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) explorer_->ShowFolder(folder);
  settings.endGroup();
}

void WindowState::Save() const {
  QSettings settings = Settings();
  settings.beginGroup(QStringLiteral("Window"));
  // Writes the same keys Restore reads. The list header's sort indicator is saved too, but Restore
  // overrides it with the model's order.
  settings.setValue(QStringLiteral("Geometry"), window_->saveGeometry());
  for (const QSplitter* s : window_->findChildren<QSplitter*>())
    if (!s->objectName().isEmpty())
      settings.setValue(QStringLiteral("Splitter/") + s->objectName(), s->saveState());
  settings.setValue(QStringLiteral("ListColumns"), list_->horizontalHeader()->saveState());
  settings.endGroup();

  settings.beginGroup(QStringLiteral("Explorer"));
  settings.setValue(QStringLiteral("ViewStyle"), explorer_->view_style());
  settings.setValue(QStringLiteral("Columns"), explorer_->details()->header()->saveState());
  settings.setValue(QStringLiteral("Folder"), explorer_->current_folder());
  settings.endGroup();
}

}  // namespace dravo::ui
