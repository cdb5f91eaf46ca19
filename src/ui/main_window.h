// The main window: one open image at a time, shown as a folder tree and a
// list of the current directory, with the menus, toolbars, size display
// and status bar, and every command that starts here.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "engine/control.h"
#include "ui/image_document.h"
#include "ui/search_window_list.h"
#include "ui/status_line.h"
#include "ui/window_actions.h"
#include "ui/window_drops.h"
#include "ui/window_state.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QProgressBar;
class QTableView;
class QToolBar;
class QTreeView;

namespace dravo {
class DravoISONodeObject;
class DravoISONodeTree;
struct EditResult;
}  // namespace dravo

namespace dravo::ui {

class ExplorerPane;
class FolderTreeModel;
class ImageDragData;
class ImageListModel;
class RecentList;
class SearchWindow;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Start-up: private temporary folder, views, recent list, then the
  // image named on the command line (the arguments after the program
  // name joined with one blank), if any. With "/cdburner" first it runs
  // the burn dialog instead and opens nothing.
  void Start(const QStringList& arguments);

  // Commands others call.
  void UpdateSizeDisplay();
  void SetBootIndicator(bool bootable);
  // Adds files and folders from disk to `dir`; stops at the first clash
  // or error (after showing it).
  void AddDiskPaths(DravoISONodeTree* dir, const QStringList& paths);
  void DeleteSelectedListItems();
  void DeleteSelectedTreeNode();
  // The image's open / save / close flow (ImageDocument).
  int QuerySaveChanges();
  bool OpenImagePath(const QString& path, bool add_to_recent);

  // Command handlers (menus and toolbars).
  void NewImageCommand();
  void OpenCommand();
  void SaveCommand();
  void SaveAsCommand();
  void PropertiesCommand();
  void LoadBootCommand();
  void SaveBootCommand();
  void ClearBootCommand();
  void AddFilesCommand();
  void AddDirectoryCommand();
  void NewFolderCommand();
  void RenameListCommand();
  void RenameTreeCommand();
  void SelectAllCommand();
  void UpOneLevelCommand();
  void ViewCommand();
  void ViewWithEditorCommand();
  void ExtractFromListCommand();
  void ExtractFromTreeCommand();
  // "Search ..." of the tree (its selected folder) and of the list (the
  // selected folder, or the current directory without a selected row).
  void SearchTreeCommand();
  void SearchListCommand();
  void ConvertCommand(int kind);
  void FloppyCommand();

  // Drag and drop of the image views (WindowDrops): the data of a drag of
  // the list's selected rows or of the tree's selected folder (null when
  // there is nothing to drag), and the screen points tools/real_dnd.sh
  // drags between.
  std::unique_ptr<ImageDragData> MakeListDrag();
  std::unique_ptr<ImageDragData> MakeTreeDrag();
  QString DragProbeText() const { return drops_.DragProbeText(); }
  ExplorerPane* explorer() const { return explorer_; }

  // What tests and other parts look at.
  DravoISOControl& image() { return document_->image(); }
  DravoISONodeTree* current_directory() const;
  QTreeView* tree() const { return tree_; }
  FolderTreeModel* folder_model() const { return folder_model_; }
  QTableView* list() const { return list_; }
  ImageListModel* list_model() const { return model_; }
  QString size_text() const { return status_->size_text(); }
  QProgressBar* size_gauge() const { return status_->size_gauge(); }
  QString selection_summary() const { return status_->selection_summary(); }
  QString directory_summary() const { return status_->directory_summary(); }
  const QStringList& recent() const;
  QMenu* reopen_menu() const { return actions_->reopen_menu(); }
  QAction* action(const QString& name) const { return actions_->action(name); }
  const std::string& private_temp_dir() const { return private_temp_dir_; }
  bool boot_shown() const { return status_->boot_shown(); }
  // What the boot indicator names ("BIOS + UEFI"); empty for a plain one.
  const QString& boot_summary() const { return status_->boot_summary(); }
  // Applies the enable rules of the list and tree context menus.
  void UpdateListMenu();
  void UpdateTreeMenu();
  // After a context menu closed: its actions enabled again.
  void EnableMenuActions() { actions_->EnableMenuActions(); }

  // Search windows (ui/search_window.h tells how they share the tree).
  const QList<SearchWindow*>& search_windows() const { return searches_.windows(); }
  SearchWindowList& searches() { return searches_; }
  // What search windows ask of the image pane: delete entries (telling the
  // search windows first), show a folder in the tree and bring the window
  // up, open a file with the desktop or the text editor, show a new name,
  // and show what came into a directory.
  void DeleteEntries(const QList<DravoISONodeObject*>& entries);
  void RevealDirectory(DravoISONodeTree* dir);
  void ViewEntry(DravoISONodeObject* entry, bool text_editor);
  void EntryRenamed(DravoISONodeObject* entry);
  // After entries of `dir` came or went: the list, summaries and size.
  void DirectoryEdited(DravoISONodeTree* dir);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  // Drags and drops work on the views and edit the image as the window's
  // own commands do.
  friend class WindowDrops;

  void BuildViews();
  void BuildTreeView();
  void BuildListView();
  void DetachViews();
  void RebuildImageTree();
  void ShowDirectory(DravoISONodeTree* dir);
  void SelectDirectory(DravoISONodeTree* dir);
  // Shows why an edit failed and what it left out; true when it succeeded.
  bool ReportEdit(const EditResult& result);
  bool RenameListEntry(DravoISONodeObject* entry, const QString& name);
  void ListActivated(const QModelIndex& index);
  DravoISONodeObject* SelectedListEntry() const;
  QList<DravoISONodeObject*> SelectedListEntries() const;
  void ExtractEntries(bool from_tree);
  void BuildExplorerPane();

  std::unique_ptr<StatusLine> status_;
  std::unique_ptr<ImageDocument> document_;
  std::unique_ptr<WindowActions> actions_;
  WindowDrops drops_{this};
  QTreeView* tree_ = nullptr;
  FolderTreeModel* folder_model_ = nullptr;
  QTableView* list_ = nullptr;
  ImageListModel* model_ = nullptr;
  ExplorerPane* explorer_ = nullptr;
  SearchWindowList searches_;
  QTimer refresh_timer_;
  std::unique_ptr<RecentList> recent_list_;
  std::string private_temp_dir_;
  bool tree_updating_ = false;
};

}  // namespace dravo::ui
