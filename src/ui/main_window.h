// The main window: one open image at a time, shown as a folder tree and a
// list of the current directory, with the menus, toolbars, size display
// and status bar, and every command that starts here.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>

#include "engine/control.h"

class QAction;
class QLabel;
class QMenu;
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

class FolderTreeModel;
class ImageListModel;
class RecentList;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Start-up: private temporary folder, views, recent list, then the
  // image named on the command line (the arguments after the program
  // name joined with one blank), if any.
  void Start(const QStringList& arguments);

  // Commands others call.
  void InstallImage(std::unique_ptr<DravoISOControl> image);
  void UpdateSizeDisplay();
  void SetBootIndicator(bool bootable);
  // Adds files and folders from disk to `dir`; stops at the first clash
  // or error (after showing it).
  void AddDiskPaths(DravoISONodeTree* dir, const QStringList& paths);
  void DeleteSelectedListItems();
  void DeleteSelectedTreeNode();
  // Yes, No or Cancel (an Answer), saving on Yes.
  int QuerySaveChanges();
  // The open procedure: open `path`, show the error or install the image.
  bool OpenImagePath(const QString& path, bool add_to_recent);
  void AddRecentFile(const QString& path);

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
  void ConvertCommand(int kind);
  void FloppyCommand();
  void AboutCommand();
  void OpenHelp(const QString& anchor);

  // What tests and other parts look at.
  DravoISOControl& image() { return *image_; }
  DravoISONodeTree* current_directory() const;
  QTreeView* tree() const { return tree_; }
  FolderTreeModel* folder_model() const { return folder_model_; }
  QTableView* list() const { return list_; }
  ImageListModel* list_model() const { return model_; }
  QString size_text() const;
  QProgressBar* size_gauge() const { return size_gauge_; }
  QString selection_summary() const;
  QString directory_summary() const;
  const QStringList& recent() const;
  QMenu* reopen_menu() const { return reopen_menu_; }
  QAction* action(const QString& name) const;
  const std::string& private_temp_dir() const { return private_temp_dir_; }
  bool boot_shown() const { return boot_shown_; }
  // What the boot indicator names ("BIOS + UEFI"); empty for a plain one.
  const QString& boot_summary() const { return boot_summary_; }
  // Applies the enable rules of the list and tree context menus.
  void UpdateListMenu();
  void UpdateTreeMenu();
  // After a context menu closed: its actions enabled again.
  void EnableMenuActions();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void BuildActions();
  // Adds the named actions ("-" for a separator) to a menu or toolbar.
  void AddActions(QWidget* menu_or_bar, std::initializer_list<const char*> names);
  void BuildMenus();
  void BuildToolbars();
  void BuildViews();
  void BuildTreeView();
  void BuildListView();
  void BuildStatusBar();
  void DetachViews();
  void RebuildImageTree();
  void ShowDirectory(DravoISONodeTree* dir);
  void SelectDirectory(DravoISONodeTree* dir);
  void UpdateDirectorySummary();
  // Opens a file just saved as the window's image; false (silently) when
  // it cannot be opened.
  bool ReopenSaved(const std::string& path);
  void UpdateSelectionSummary();
  // Shows why an edit failed and what it left out; true when it succeeded.
  bool ReportEdit(const EditResult& result);
  // After entries of `dir` came or went: the list, summaries and size.
  void DirectoryEdited(DravoISONodeTree* dir);
  bool RenameListEntry(DravoISONodeObject* entry, const QString& name);
  void ListActivated(const QModelIndex& index);
  void OpenEntryWithDesktop(DravoISONodeObject* entry, bool text_editor);
  DravoISONodeObject* SelectedListEntry() const;
  QList<DravoISONodeObject*> SelectedListEntries() const;
  void ExtractEntries(bool from_tree);
  // Runs a save of the open image under the progress dialog; 0 or a code.
  int RunSave(const QString& target);
  void ShowError(int code);
  // What the loader left out of the open image, shown once when it opens.
  void ShowLoadCuts();
  // True when the image is whole or the user agrees to save it without
  // what the loader left out.
  bool ConfirmSaveOfCutTree();

  static constexpr int kGaugeMaximum = 360000;  // blocks of an 80-minute CD

  std::unique_ptr<DravoISOControl> image_;
  QTreeView* tree_ = nullptr;
  FolderTreeModel* folder_model_ = nullptr;
  QTableView* list_ = nullptr;
  ImageListModel* model_ = nullptr;
  QLabel* size_label_ = nullptr;
  QProgressBar* size_gauge_ = nullptr;
  QLabel* boot_indicator_ = nullptr;
  QLabel* selection_panel_ = nullptr;
  QLabel* directory_panel_ = nullptr;
  QToolBar* main_toolbar_ = nullptr;
  QMenu* reopen_menu_ = nullptr;
  QMenu* list_menu_ = nullptr;
  QMenu* tree_menu_ = nullptr;
  QHash<QString, QAction*> actions_;
  QTimer refresh_timer_;
  std::unique_ptr<RecentList> recent_list_;
  std::string private_temp_dir_;
  bool modified_shown_ = false;
  bool boot_shown_ = false;
  QString boot_summary_;
  bool tree_updating_ = false;
};

}  // namespace dravo::ui
