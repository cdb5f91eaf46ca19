// What the window remembers between runs, beside the recent list: its
// place, size and maximised state, the splitters, the image list's columns
// and the explorer pane's folder, view style, columns and order.
#pragma once

#include <QRect>

class QMainWindow;
class QTableView;

namespace dravo::ui {

class ExplorerPane;
class ImageListModel;

// Where the window opens on the first run, on a screen with `room`
// available: three quarters of it, at least the classic 800 x 557 where
// the room allows, centred.
QRect FirstWindowPlace(const QRect& room);

// The window's settings, read back and written out through the views that
// show them.
class WindowState {
 public:
  WindowState(QMainWindow* window, QTableView* list, const ImageListModel* list_model,
              ExplorerPane* explorer)
      : window_(window), list_(list), list_model_(list_model), explorer_(explorer) {}
  // As the last run left them (the first run: FirstWindowPlace).
  void Restore();
  void Save() const;

 private:
  QMainWindow* window_;
  QTableView* list_;
  const ImageListModel* list_model_;
  ExplorerPane* explorer_;
};

}  // namespace dravo::ui
