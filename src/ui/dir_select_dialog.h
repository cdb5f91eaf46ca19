// The directory chooser: a small modal dialog that picks one directory of
// the open image, on the main window's folder tree model.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeView;

namespace dravo {
class DravoISONodeTree;
}  // namespace dravo

namespace dravo::ui {

class FolderTreeModel;

class DirSelectDialog : public QDialog {
  Q_OBJECT
 public:
  // What the title bar takes besides its caption (icon, buttons, margins),
  // in pixels of the caption's font.
  static constexpr int kTitleBarRoom = 140;

  // Shows the folders of `folders` (null or without a root: nothing to
  // choose); the root starts selected and opened one level.
  DirSelectDialog(QWidget* owner, FolderTreeModel* folders);

  // The directory chosen with OK; null before OK or after Cancel.
  DravoISONodeTree* chosen() const { return chosen_; }

  QTreeView* tree() const { return tree_; }
  QLabel* path_label() const { return path_label_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  void SelectionChanged();
  DravoISONodeTree* Selected() const;

  FolderTreeModel* folders_;
  QTreeView* tree_;
  QLabel* path_label_;
  QPushButton* ok_;
  DravoISONodeTree* chosen_ = nullptr;
};

}  // namespace dravo::ui
