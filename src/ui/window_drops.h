// Drag and drop on the main window's image views: drags out of the list and
// the tree, and drops into them from the file manager, from another copy of
// the program, from a search window or from the image itself.
#pragma once

#include <QPoint>
#include <QString>
#include <Qt>
#include <memory>

class QEvent;
class QMimeData;
class QObject;

namespace dravo {
class DravoISONodeTree;
}  // namespace dravo

namespace dravo::ui {

class ImageDragData;
class MainWindow;

class WindowDrops {
 public:
  explicit WindowDrops(MainWindow* window) : window_(window) {}

  // The data of a drag of the list's selected rows or of the tree's
  // selected folder (null when there is nothing to drag).
  std::unique_ptr<ImageDragData> MakeListDrag();
  std::unique_ptr<ImageDragData> MakeTreeDrag();
  // Drag and drop events of the two views' viewports; true when handled.
  bool ViewDragEvent(QObject* object, QEvent* event);
  // For scripted drags on a real display (tools/real_dnd.sh): the screen
  // points of the views' first rows and empty places, and the names the
  // image's current folder holds, one "key value" line each.
  QString DragProbeText() const;
  // False when `target` may not receive the entries of `drag`: the folder
  // they are in, a dragged folder or one below it.
  static bool CheckDropFolder(const DravoISONodeTree* target, const ImageDragData& drag);

 private:
  // Run the drag loop of MakeListDrag / MakeTreeDrag.
  void StartListDrag();
  void StartTreeDrag();
  // Where a drag at `pos` would land, or null when refused; highlights it.
  DravoISONodeTree* ListDropTarget(const QPoint& pos, const QMimeData* data);
  DravoISONodeTree* TreeDropTarget(const QPoint& pos, const QMimeData* data);
  void DropOnImage(DravoISONodeTree* target, const QMimeData* data, Qt::DropAction effect);
  // Copies the dragged entries into `target`; with `move`, deletes the
  // sources only when every copy succeeded.
  void CopyDraggedEntries(DravoISONodeTree* target, bool move, const ImageDragData& drag);

  MainWindow* window_;
  QPoint drag_press_;  // where the left button went down on a view
  bool drag_armed_ = false;
};

}  // namespace dravo::ui
