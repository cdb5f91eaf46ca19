/*
 * The window's commands on the open image: the ImageDocument hooks make the views and search
 * windows let go of an image before it is released and rebuild them after a new one is installed.
 * Each edit runs its engine job to the end on the user-interface thread, then DirectoryEdited or
 * the folder model's own calls and UpdateSizeDisplay bring the tree, the list, the summaries and
 * the size up to date. Removals tell the search windows and the folder model before the job runs,
 * with tree_updating_ set for the span of each change made to the folder model.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QTreeView>

#include "base/errors.h"
#include "base/temp_folder.h"
#include "engine/boot_preserve.h"
#include "engine/editing.h"
#include "engine/operations.h"
#include "engine/volume_properties.h"
#include "tree/directory.h"
#include "ui/burn_dialog.h"
#include "ui/convert_dialogs.h"
#include "ui/drag_drop.h"
#include "ui/explorer_pane.h"
#include "ui/extract_dialogs.h"
#include "ui/folder_tree_model.h"
#include "ui/image_views.h"
#include "ui/name_rules.h"
#include "ui/properties_dialog.h"
#include "ui/recent_list.h"
#include "ui/save_dialog.h"
#include "ui/startup.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

QString FromStd(const std::string& s) {
  return QString::fromStdString(s);
}

// Null both for a null entry and for an entry that is a file.
DravoISONodeTree* AsDirectory(DravoISONodeObject* e) {
  return e && e->IsDirectory() ? static_cast<DravoISONodeTree*>(e) : nullptr;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  // The status line comes first: the installed hook and the size display call it.
  status_ = std::make_unique<StatusLine>(this);
  ImageDocument::Hooks hooks;
  // The views and search windows let go of the image before it goes.
  hooks.releasing = [this] {
    searches_.CloseAll();
    DetachViews();
  };
  hooks.installed = [this] {
    status_->ShowImage(image());
    SetBootIndicator(image().HasBootImage());
    RebuildImageTree();
    UpdateSizeDisplay();
  };
  // The hook reads recent_list_ only when it runs, so the list may be built after the document.
  hooks.opened = [this](const QString& path) { recent_list_->Add(path); };
  document_ = std::make_unique<ImageDocument>(this, std::move(hooks));
  recent_list_ = std::make_unique<RecentList>([this](const QString& path) {
    // A cancelled save question keeps the current image; a path reopened from the list passes
    // false, so it is not added again.
    if (QuerySaveChanges() != kAnswerCancel) OpenImagePath(path, false);
  });
  actions_ = std::make_unique<WindowActions>(this);
  actions_->BuildMenus();
  recent_list_->SetMenu(actions_->reopen_menu());
  BuildViews();
  // The toolbar is handed explorer_ as it stands after BuildViews.
  actions_->BuildToolbar(status_->BuildSizeBox(), explorer_);
  // The window's place, splitters, list columns and the explorer pane's
  // folder and views as the last run left them.
  WindowState(this, list_, model_, explorer_).Restore();
  // Every 500 ms the size display is recomputed from the image.
  connect(&refresh_timer_, &QTimer::timeout, this, [this] { UpdateSizeDisplay(); });
  refresh_timer_.start(500);
}

MainWindow::~MainWindow() {
  // Search windows close and the layout is saved while the views still show the image; the views
  // detach before the document is freed last.
  searches_.CloseAll();
  WindowState(this, list_, model_, explorer_).Save();
  DetachViews();
  recent_list_->Save();
  // Empty when Start never ran, and then nothing is deleted.
  if (!private_temp_dir_.empty()) DeleteFolderTree(private_temp_dir_);
  // Folders of drags out that other programs copied from, and those taken
  // over from drops.
  DeleteTempFoldersForExit();
  // Freed here, not on a detached thread: the process may be ending.
  document_.reset();
}

void MainWindow::Start(const QStringList& arguments) {
  private_temp_dir_ = MakeTempFolder();
  RebuildImageTree();
  UpdateSizeDisplay();
  recent_list_->Load();
  status_->ShowImage(image());
  if (IsBurnerSwitch(arguments)) {
    // Only the burn dialog; the caller ends the program after it.
    RunBurnDialog(this);
    return;
  }
  // The shell has removed the quotes: the arguments joined with one blank
  // are the path, blanks inside it included.
  if (!arguments.isEmpty()) OpenImagePath(arguments.join(QLatin1Char(' ')), true);
}

// --- the open image ---------------------------------------------------

void MainWindow::DetachViews() {
  // The views hold pointers into the image: they let go before it goes.
  model_->ShowDirectory(nullptr);
  // The flag is set only while the folder model changes its root.
  tree_updating_ = true;
  folder_model_->SetRoot(nullptr);
  tree_updating_ = false;
}

void MainWindow::UpdateSizeDisplay() {
  status_->UpdateSize(image());
}

bool MainWindow::OpenImagePath(const QString& path, bool add_to_recent) {
  return document_->Open(path, add_to_recent);
}

// --- renaming -----------------------------------------------------------

bool MainWindow::RenameListEntry(DravoISONodeObject* entry, const QString& name) {
  // Only typed names come here (NameEditDelegate): the same name typed
  // again is refused like any other name the directory holds.
  if (!current_directory() || !ReportEdit(RenameTyped(*entry, name))) return false;
  // The tree may hold a row for the renamed entry, so it is told of the new name.
  folder_model_->EntryRenamed(entry);
  UpdateSizeDisplay();
  return true;
}

void MainWindow::RenameListCommand() {
  const QModelIndex current = list_->currentIndex();
  if (!current.isValid() || !SelectedListEntry()) return;
  // The editor always opens on the name column of the current row, whatever column was clicked.
  list_->edit(model_->index(current.row(), ImageListModel::kName));
}

void MainWindow::RenameTreeCommand() {
  if (tree_->currentIndex().isValid()) tree_->edit(tree_->currentIndex());
}

void MainWindow::SelectAllCommand() {
  list_->selectAll();
}

void MainWindow::UpOneLevelCommand() {
  DravoISONodeTree* dir = current_directory();
  // The root has no parent, so nothing happens there.
  if (dir && dir->parent()) SelectDirectory(dir->parent());
}

void MainWindow::ViewCommand() {
  DravoISONodeObject* e = SelectedListEntry();
  if (!e) return;
  // A folder opens in the views; a file is viewed with the desktop.
  if (DravoISONodeTree* dir = AsDirectory(e))
    SelectDirectory(dir);
  else
    ViewEntry(e, false);
}

void MainWindow::ViewWithEditorCommand() {
  ViewEntry(SelectedListEntry(), true);
}

// --- adding, new folder, deleting ------------------------------------------

bool MainWindow::ReportEdit(const EditResult& result) {
  // The error and the left-out items are shown separately; warnings appear even when the edit
  // succeeded.
  if (!result.ok()) Ui().Message(this, EditMessage(result), QStringLiteral("ERROR"));
  if (!result.warnings.empty()) {
    QStringList lines;
    for (const std::string& w : result.warnings) lines << FromStd(w);
    Ui().Message(this, QStringLiteral("These items were left out:\n") + ListLines(lines),
                 QStringLiteral("Warning"));
  }
  return result.ok();
}

void MainWindow::DirectoryEdited(DravoISONodeTree* dir) {
  // Folders that came (or that a failed removal kept) get their rows.
  folder_model_->DirectoriesAdded(dir);
  // The list and its summary are refreshed only when `dir` is the directory shown.
  if (dir == current_directory()) {
    model_->Refresh();
    status_->ShowDirectory(dir);
  }
  UpdateSizeDisplay();
}

void MainWindow::AddDiskPaths(DravoISONodeTree* dir, const QStringList& paths) {
  if (!dir) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<std::string> local;
  for (QString path : paths) {
    // A folder chosen here is added as itself, never as what it holds.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    local.push_back(path.toStdString());
  }
  StopAtRefusal answers;
  AddJob job(answers, *dir, std::move(local));
  job.Run();
  const EditResult& result = job.result();
  // Whatever the job added before stopping gets its rows before the result is reported.
  DirectoryEdited(dir);
  // The wait cursor ends before any message box opens.
  QApplication::restoreOverrideCursor();
  ReportEdit(result);
}

void MainWindow::AddFilesCommand() {
  DravoISONodeTree* dir = current_directory();
  if (!dir) return;
  const QStringList files =
      Ui().OpenFiles(this, {QString(), QStringLiteral("All Files(*.*)|*.*"), QString()});
  AddDiskPaths(dir, files);
}

void MainWindow::AddDirectoryCommand() {
  DravoISONodeTree* dir = current_directory();
  if (!dir) return;
  const QString folder = Ui().ChooseFolder(this, QStringLiteral("Please choose folder"));
  if (folder.isEmpty()) return;
  AddDiskPaths(dir, {folder});
}

void MainWindow::NewFolderCommand() {
  DravoISONodeTree* dir = current_directory();
  if (!dir) return;
  StopAtRefusal answers;
  MakeFolderJob job(answers, *dir);
  job.Run();
  DravoISONodeObject* created = job.created();
  // With no created folder nothing more happens; otherwise its row is made current and its name
  // opened for editing.
  if (!ReportEdit(job.result()) || !created) return;
  DirectoryEdited(dir);
  const QModelIndex index = model_->index(model_->RowOf(created), ImageListModel::kName);
  list_->setCurrentIndex(index);
  list_->edit(index);
}

void MainWindow::DeleteSelectedListItems() {
  DravoISONodeTree* dir = current_directory();
  const QList<DravoISONodeObject*> entries = SelectedListEntries();
  if (!dir || entries.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  list_->clearSelection();
  // Search windows and the tree are told while the entries still exist; RemoveJob frees them
  // afterwards.
  for (DravoISONodeObject* e : entries) searches_.NotifyRemoving(e);
  // The tree lets go of folders while they still exist.
  tree_updating_ = true;
  // Files give a null directory here.
  for (DravoISONodeObject* e : entries) folder_model_->RemovingDirectory(AsDirectory(e));
  tree_updating_ = false;
  StopAtRefusal answers;
  RemoveJob job(answers, {entries.begin(), entries.end()});
  job.Run();
  const EditResult& result = job.result();
  DirectoryEdited(dir);
  QApplication::restoreOverrideCursor();
  ReportEdit(result);
}

void MainWindow::DeleteSelectedTreeNode() {
  DravoISONodeTree* dir = folder_model_->DirectoryAt(tree_->currentIndex());
  // The root, having no parent, is never deleted.
  if (!dir || !dir->parent()) return;  // the root stays
  DravoISONodeTree* parent = dir->parent();
  // The list lets go of the directory (or one below it) before it goes.
  for (DravoISONodeTree* d = current_directory(); d; d = d->parent())
    if (d == dir) {
      model_->ShowDirectory(nullptr);
      break;
    }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  searches_.NotifyRemoving(dir);
  tree_updating_ = true;
  folder_model_->RemovingDirectory(dir);
  tree_updating_ = false;
  StopAtRefusal answers;
  RemoveJob job(answers, {dir});
  job.Run();
  const EditResult& result = job.result();
  // The parent's folder rows are rebuilt, which also brings back folders a failed removal kept.
  folder_model_->DirectoriesAdded(parent);
  SelectDirectory(parent);
  ShowDirectory(parent);
  UpdateSizeDisplay();
  QApplication::restoreOverrideCursor();
  ReportEdit(result);
}

// --- images: new, open, save --------------------------------------------

void MainWindow::NewImageCommand() {
  document_->New();
}

void MainWindow::OpenCommand() {
  const QString path =
      Ui().OpenFile(this, {QString(), QString::fromLatin1(kImageFilter), QStringLiteral("*.iso")});
  // An empty path means the dialog was cancelled; the image opens only when the save question was
  // not cancelled.
  if (!path.isEmpty() && QuerySaveChanges() != kAnswerCancel) OpenImagePath(path, true);
  UpdateSizeDisplay();
}

void MainWindow::SaveCommand() {
  document_->Save();
}

void MainWindow::SaveAsCommand() {
  document_->SaveAs();
}

int MainWindow::QuerySaveChanges() {
  return document_->QuerySaveChanges();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Cancelling the save question keeps the window open and the search windows too.
  if (QuerySaveChanges() == kAnswerCancel) {
    event->ignore();
    return;
  }
  searches_.CloseAll();
  event->accept();
}

// --- properties and boot image ---------------------------------------------

void MainWindow::PropertiesCommand() {
  // The root's name before the dialog, so the tree is told only when the dialog actually changed
  // it.
  const std::string name =
      image().RootDirectory() ? image().RootDirectory()->name() : std::string();
  PropertiesDialog dialog(this, &image());
  if (dialog.exec() != QDialog::Accepted) return;
  DravoISONodeTree* root = image().RootDirectory();
  if (root && root->name() != name) folder_model_->EntryRenamed(root);
  UpdateSizeDisplay();
}

void MainWindow::LoadBootCommand() {
  const QString path =
      Ui().OpenFile(this, {QString(), QStringLiteral("Boot Image File(*.*)|*.*"), QString()});
  if (path.isEmpty()) return;
  StopAtRefusal answers;
  const int rc = BootLoadJob(answers, image(), path.toStdString()).Run();
  // A nonzero code is shown as an error; the boot indicator follows the image whether the load
  // worked or not.
  if (rc != 0) document_->ShowError(rc);
  SetBootIndicator(image().HasBootImage());
  UpdateSizeDisplay();
}

void MainWindow::SaveBootCommand() {
  // Without a boot image there is nothing to export, and no file dialog opens.
  if (!image().HasBootImage()) return;
  const QString path = Ui().SaveFile(
      this, {QString(), QStringLiteral("Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*"),
             QStringLiteral("bif")});
  if (path.isEmpty()) return;
  FixedAnswers answers;  // the file dialog has asked before replacing a file
  const int rc = BootExportJob(answers, image(), path.toStdString()).Run();
  if (rc != 0) document_->ShowError(rc);
}

void MainWindow::ClearBootCommand() {
  StopAtRefusal answers;
  // The job's result is not checked; the indicator and size are read from the image afterwards.
  BootClearJob(answers, image()).Run();
  SetBootIndicator(image().HasBootImage());
  UpdateSizeDisplay();
}

// --- extraction, conversions, floppy ---------------------------------------

void MainWindow::ExtractEntries(bool from_tree) {
  // A tree extraction always counts as having a selection, because the tree's current folder
  // serves.
  const bool has_selection = from_tree || !SelectedListEntries().isEmpty();
  ExtractDestinationDialog dialog(this, has_selection);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString destination = dialog.destination();
  QList<DravoISONodeObject*> entries;
  // "All files" extracts the root alone, whatever is selected; otherwise the tree's current folder
  // or the list's selected rows.
  if (dialog.all_files()) {
    if (DravoISONodeTree* root = image().RootDirectory()) entries.push_back(root);
  } else if (from_tree) {
    if (DravoISONodeTree* dir = folder_model_->DirectoryAt(tree_->currentIndex()))
      entries.push_back(dir);
  } else {
    entries = SelectedListEntries();
  }
  // Nothing to extract: no job runs and no folder is opened.
  if (entries.isEmpty()) return;
  ExtractAndReport(this, entries, dialog.overwrite(), destination);
  // The destination opens only after ExtractAndReport has returned.
  if (dialog.open_folder_after()) Ui().OpenWithDesktop(destination);
}

void MainWindow::ExtractFromListCommand() {
  ExtractEntries(false);
}
void MainWindow::ExtractFromTreeCommand() {
  ExtractEntries(true);
}
void MainWindow::ConvertCommand(int kind) {
  RunConversion(this, static_cast<ConvertKind>(kind));
}
void MainWindow::FloppyCommand() {
  RunFloppyCopy(this);
}

// --- recent list -------------------------------------------------------------

const QStringList& MainWindow::recent() const {
  // The list keeps the paths; the window only hands them out.
  return recent_list_->paths();
}

}  // namespace dravo::ui
