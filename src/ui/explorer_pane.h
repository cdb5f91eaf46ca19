// The explorer pane: a small file manager for the local disks under the
// image pane, so that files can be found and dragged into the image. A
// folder tree, a path combo box, the file list in four view styles, its
// toolbar and menus; image entries dragged onto it are extracted straight
// where they are dropped.
#pragma once

#include <QFileSystemModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QAbstractItemView;
class QAction;
class QComboBox;
class QListView;
class QMenu;
class QMimeData;
class QStackedWidget;
class QToolBar;
class QTreeView;

namespace dravo::ui {

// The model of the pane's folder tree: folders only, renamed in place
// except while an image drag is under way.
class PaneFolderModel : public QFileSystemModel {
  Q_OBJECT
 public:
  using QFileSystemModel::QFileSystemModel;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
};

class ExplorerPane : public QWidget {
  Q_OBJECT
 public:
  enum ViewStyle { kLargeIcons, kSmallIcons, kList, kDetails };
  // Arrange orders, as the file model's columns.
  enum Arrange { kByName = 0, kBySize = 1, kByType = 2, kByDate = 3 };

  explicit ExplorerPane(QWidget* parent = nullptr);

  // The folder the list shows; the tree and the combo box follow.
  void ShowFolder(const QString& path);
  QString current_folder() const { return folder_; }
  void SetViewStyle(int style);
  int view_style() const { return style_; }
  void ArrangeBy(int order);
  // The selected items' paths in list order.
  QStringList SelectedPaths() const;

  // Commands of the toolbar and the menus.
  void UpCommand();
  void RefreshCommand();
  void NewFolderCommand();
  void DeleteCommand();
  void CutCommand();
  void CopyCommand();
  void PutOnClipboard(const char* action);
  void PasteCommand();
  void PropertiesCommand();
  void AddToImageCommand();
  // A double click (or Enter) on a list item: an .iso opens as the image,
  // a folder is entered, any other file goes to the desktop.
  void Activate(const QModelIndex& index);

  // Wired by the window: add local paths to the image's current folder;
  // open an image file (after asking about unsaved changes).
  std::function<void(const QStringList& paths)> on_add_paths;
  std::function<void(const QString& path)> on_open_image;

  // What tests and the window look at.
  QTreeView* tree() const { return tree_; }
  QListView* icons() const { return icons_; }
  QTreeView* details() const { return details_; }
  // The view showing the files now (icons() or details()).
  QAbstractItemView* list() const;
  QFileSystemModel* file_model() const { return files_; }
  PaneFolderModel* folder_model() const { return folders_; }
  QComboBox* path_combo() const { return combo_; }
  QToolBar* toolbar() const { return toolbar_; }
  QAction* action(const QString& name) const { return actions_.value(name); }
  // The folder (list item or tree node) a drag now hovers over, drawn lit.
  QModelIndex drop_highlight() const { return drop_highlight_; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  QAction* AddAction(const QString& name, const QString& caption, const QString& icon,
                     std::function<void()> run);
  QMenu* MakeViewMenu(const QString& prefix);
  void CheckViewStyle();
  void TreeChanged(const QModelIndex& current);
  void FillCombo();
  // Where a drop at `pos` of a view's viewport goes; empty when nowhere.
  QString DropFolder(QObject* viewport, const QPoint& pos) const;
  // Copies (or moves) local files and folders into `folder`.
  void CopyInto(const QString& folder, const QStringList& sources, bool move);
  bool DropEvent(QObject* object, QEvent* event);
  void SetDropHighlight(const QModelIndex& index);

  PaneFolderModel* folders_;
  QFileSystemModel* files_;
  QTreeView* tree_;
  QComboBox* combo_;
  QToolBar* toolbar_;
  QStackedWidget* stack_;
  QListView* icons_;
  QTreeView* details_;
  QMenu* view_menu_;
  QMenu* context_menu_;
  QHash<QString, QAction*> actions_;
  QString folder_;
  int style_ = kDetails;
  bool following_ = false;
  QPersistentModelIndex drop_highlight_;
};

}  // namespace dravo::ui
