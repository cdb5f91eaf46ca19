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
#include "ui/about_box.h"
#include "ui/burn_dialog.h"
#include "ui/convert_dialogs.h"
#include "ui/drag_drop.h"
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

const QString kTitle = QStringLiteral("Dravo ISO Maker");

QString FromStd(const std::string& s) {
  return QString::fromStdString(s);
}

DravoISONodeTree* AsDirectory(DravoISONodeObject* e) {
  return e && e->IsDirectory() ? static_cast<DravoISONodeTree*>(e) : nullptr;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(kTitle);
  image_ = std::make_unique<DravoISOControl>();
  image_->NewImage();
  recent_list_ = std::make_unique<RecentList>([this](const QString& path) {
    if (QuerySaveChanges() != kAnswerCancel) OpenImagePath(path, false);
  });
  BuildActions();
  BuildMenus();
  BuildViews();
  BuildToolbars();
  RestoreWindowState();
  connect(&refresh_timer_, &QTimer::timeout, this, [this] { UpdateSizeDisplay(); });
  refresh_timer_.start(500);
}

MainWindow::~MainWindow() {
  CloseSearchWindows();
  SaveWindowState();
  DetachViews();
  recent_list_->Save();
  if (!private_temp_dir_.empty()) DeleteFolderTree(private_temp_dir_);
  // Folders of drags out that other programs copied from, and those taken
  // over from drops.
  DeleteTempFoldersForExit();
  // Freed here, not on a detached thread: the process may be ending.
  image_.reset();
}

void MainWindow::Start(const QStringList& arguments) {
  private_temp_dir_ = MakeTempFolder();
  RebuildImageTree();
  UpdateSizeDisplay();
  recent_list_->Load();
  setWindowTitle(kTitle + QStringLiteral(" - New image file"));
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
  tree_updating_ = true;
  folder_model_->SetRoot(nullptr);
  tree_updating_ = false;
}

void MainWindow::InstallImage(std::unique_ptr<DravoISOControl> image) {
  CloseSearchWindows();
  DetachViews();
  if (image_) DravoISOControl::DestroyInBackground(std::move(image_));
  image_ = std::move(image);
  setWindowTitle(image_->image_path.empty()
                     ? kTitle + QStringLiteral(" - New image file")
                     : kTitle + QStringLiteral(" - ") + FromStd(image_->image_path));
  SetBootIndicator(image_->HasBootImage());
  modified_shown_ = false;
  RebuildImageTree();
  UpdateSizeDisplay();
}

void MainWindow::UpdateSizeDisplay() {
  const uint64_t sectors = image_->total_sectors.load();
  const uint64_t mib = sectors * DravoISOControl::kSectorSize / 1048576;
  size_label_->setText(QStringLiteral("Total Size: %1M").arg(mib));
  size_gauge_->setValue(static_cast<int>(std::min<uint64_t>(sectors, kGaugeMaximum)));
  if (!modified_shown_ && image_->modified) {
    modified_shown_ = true;
    setWindowTitle(windowTitle() + QLatin1Char('*'));
  }
}

QString MainWindow::size_text() const {
  return size_label_->text();
}

bool MainWindow::OpenImagePath(const QString& given, bool add_to_recent) {
  // Absolute, so that the recent list and the caption still name the file
  // when the program runs from another folder.
  const QString path = given.isEmpty() ? given : QFileInfo(given).absoluteFilePath();
  auto image = std::make_unique<DravoISOControl>();
  // Held shared while the image is open, so no other program saves over
  // the tree shown here; a save in place takes it exclusively.
  FixedAnswers answers;
  OpenJob open(answers, *image, path.toStdString(), ImageLock::kShared);
  const int rc = open.Run();
  if (rc != 0) {
    DravoISOControl::DestroyInBackground(std::move(image));
    ShowError(rc);
    return false;
  }
  if (add_to_recent) AddRecentFile(path);
  InstallImage(std::move(image));
  if (image_->tree_incomplete()) ShowLoadCuts();
  return true;
}

void MainWindow::ShowError(int code) {
  Ui().Message(this, ErrorMessage(code), QStringLiteral("ERROR"));
}

namespace {
QStringList LoadCutList(const DravoISOControl& image) {
  QStringList lines;
  for (const std::string& line : image.LoadCutLines()) lines << QString::fromStdString(line);
  return lines;
}
}  // namespace

void MainWindow::ShowLoadCuts() {
  Ui().Message(this,
               QStringLiteral("The image could not be read whole; these entries are not shown "
                              "and would be missing from a saved image:\n") +
                   ListLines(LoadCutList(*image_)),
               QStringLiteral("Warning"));
}

bool MainWindow::ConfirmUdfLoss(bool in_place) {
  if (in_place) {
    if (!image_->udf_found && !image_->WritesUdf()) return true;
    Ui().Message(this,
                 image_->udf_found
                     ? QStringLiteral("The image has a UDF file system: saving it in place would "
                                      "leave the UDF describing the old files. Use Save As to "
                                      "write a new image with its UDF.")
                     : QStringLiteral("A UDF file system can only be written into a new image: "
                                      "use Save As."),
                 QStringLiteral("Warning"));
    return false;
  }
  if (!image_->udf_found || image_->drop_udf || image_->SavesAsCopy()) return true;
  // A UDF of the tree is written, unless the image's holds more than that.
  image_->CountUdfOnlyFiles();
  if (!image_->udf_unreadable && image_->udf_only_files == 0) return true;
  image_->drop_udf =
      Ui().Message(this,
                   QStringLiteral("The image's UDF file system holds files the ISO 9660 tree does "
                                  "not show, or cannot be read whole: save it without UDF, with "
                                  "ISO 9660 only?"),
                   QStringLiteral("Query"), kButtonsYesNoCancel) == kAnswerYes;
  return image_->drop_udf;
}

// --- renaming -----------------------------------------------------------

bool MainWindow::RenameListEntry(DravoISONodeObject* entry, const QString& name) {
  // Only typed names come here (NameEditDelegate): the same name typed
  // again is refused like any other name the directory holds.
  if (!current_directory() || !ReportEdit(RenameTyped(*entry, name))) return false;
  folder_model_->EntryRenamed(entry);
  UpdateSizeDisplay();
  return true;
}

void MainWindow::RenameListCommand() {
  const QModelIndex current = list_->currentIndex();
  if (!current.isValid() || !SelectedListEntry()) return;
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
  if (dir && dir->parent()) SelectDirectory(dir->parent());
}

void MainWindow::ViewCommand() {
  DravoISONodeObject* e = SelectedListEntry();
  if (!e) return;
  if (DravoISONodeTree* dir = AsDirectory(e))
    SelectDirectory(dir);
  else
    OpenEntryWithDesktop(e, false);
}

void MainWindow::ViewWithEditorCommand() {
  OpenEntryWithDesktop(SelectedListEntry(), true);
}

// --- adding, new folder, deleting ------------------------------------------

bool MainWindow::ReportEdit(const EditResult& result) {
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
  if (dir == current_directory()) {
    model_->Refresh();
    UpdateDirectorySummary();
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
  DirectoryEdited(dir);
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
  for (DravoISONodeObject* e : entries) NotifySearchWindows(e);
  // The tree lets go of folders while they still exist.
  tree_updating_ = true;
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
  if (!dir || !dir->parent()) return;  // the root stays
  DravoISONodeTree* parent = dir->parent();
  // The list lets go of the directory (or one below it) before it goes.
  for (DravoISONodeTree* d = current_directory(); d; d = d->parent())
    if (d == dir) {
      model_->ShowDirectory(nullptr);
      break;
    }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  NotifySearchWindows(dir);
  tree_updating_ = true;
  folder_model_->RemovingDirectory(dir);
  tree_updating_ = false;
  StopAtRefusal answers;
  RemoveJob job(answers, {dir});
  job.Run();
  const EditResult& result = job.result();
  folder_model_->DirectoriesAdded(parent);
  SelectDirectory(parent);
  ShowDirectory(parent);
  UpdateSizeDisplay();
  QApplication::restoreOverrideCursor();
  ReportEdit(result);
}

// --- images: new, open, save --------------------------------------------

void MainWindow::NewImageCommand() {
  if (QuerySaveChanges() == kAnswerCancel) return;
  auto image = std::make_unique<DravoISOControl>();
  image->NewImage();
  InstallImage(std::move(image));
}

void MainWindow::OpenCommand() {
  const QString path =
      Ui().OpenFile(this, {QString(), QString::fromLatin1(kImageFilter), QStringLiteral("*.iso")});
  if (!path.isEmpty() && QuerySaveChanges() != kAnswerCancel) OpenImagePath(path, true);
  UpdateSizeDisplay();
}

int MainWindow::RunSave(const QString& target) {
  SaveProgressDialog dialog(this, target, image_.get());
  dialog.exec();
  if (dialog.declined()) return kDeclinedSave;
  // What some readers refuse in the saved image, written all the same.
  if (!dialog.job().write_warnings().empty()) {
    QString text = QStringLiteral("The image was saved; some programs may not read all of it:\n");
    for (const std::string& w : dialog.job().write_warnings())
      text += QStringLiteral("\n") + QString::fromStdString(w);
    Ui().Message(this, text, QStringLiteral("Warning"));
  }
  // What of the boot set-up the saved image could not keep, never silently.
  if (!dialog.job().boot_warnings().empty()) {
    QString text = QStringLiteral("The saved image could not keep all of its boot set-up:\n");
    for (const std::string& w : dialog.job().boot_warnings())
      text += QStringLiteral("\n") + QString::fromStdString(w);
    Ui().Message(this, text, QStringLiteral("Warning"));
  }
  return dialog.result_code();
}

void MainWindow::SaveCommand() {
  if (!image_->modified) return;
  if (!ConfirmUdfLoss(!image_->IsUnsaved())) return;
  QString target;
  if (image_->IsUnsaved()) {
    target = ChooseIsoSavePath(this);
    if (target.isEmpty()) return;
  }
  const int rc = RunSave(target);
  if (rc != 0) {
    if (rc != kDeclinedSave) ShowError(rc);
    return;
  }
  ReopenSaved(target.isEmpty() ? image_->image_path : target.toStdString());
}

bool MainWindow::ReopenSaved(const std::string& path) {
  // A failed re-open is silent: the old image stays open.
  auto reopened = std::make_unique<DravoISOControl>();
  if (reopened->OpenImage(path, ImageLock::kShared) != 0) {
    DravoISOControl::DestroyInBackground(std::move(reopened));
    return false;
  }
  InstallImage(std::move(reopened));
  return true;
}

void MainWindow::SaveAsCommand() {
  if (!ConfirmUdfLoss(false)) return;
  const QString target = ChooseIsoSavePath(this);
  if (target.isEmpty()) return;
  const int rc = RunSave(target);
  if (rc != 0) {
    if (rc != kDeclinedSave) ShowError(rc);
    return;
  }
  if (ReopenSaved(target.toStdString())) AddRecentFile(target);
}

int MainWindow::QuerySaveChanges() {
  if (!image_->modified) return kAnswerYes;
  const QString text =
      image_->image_path.empty()
          ? QStringLiteral("Do you want to save new image file?")
          : QStringLiteral("Do you want to save %1?").arg(FromStd(image_->image_path));
  const int answer = Ui().Message(this, text, QStringLiteral("Query"), kButtonsYesNoCancel);
  if (answer != kAnswerYes) return answer == kAnswerNo ? kAnswerNo : kAnswerCancel;
  QString target;
  if (image_->IsUnsaved()) {
    target = ChooseIsoSavePath(this);
    if (target.isEmpty()) return kAnswerCancel;
  } else if (!ConfirmUdfLoss(true)) {
    return kAnswerCancel;  // the edits stay, for a Save As
  }
  const int rc = RunSave(target);
  if (rc == kDeclinedSave) return kAnswerCancel;  // the edits stay
  if (rc != 0) ShowError(rc);
  return kAnswerYes;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (QuerySaveChanges() == kAnswerCancel) {
    event->ignore();
    return;
  }
  CloseSearchWindows();
  event->accept();
}

// --- properties and boot image ---------------------------------------------

void MainWindow::PropertiesCommand() {
  const std::string name = image_->root ? image_->root->name() : std::string();
  PropertiesDialog dialog(this, image_.get());
  if (dialog.exec() != QDialog::Accepted) return;
  if (image_->root && image_->root->name() != name) folder_model_->EntryRenamed(image_->root.get());
  UpdateSizeDisplay();
}

void MainWindow::LoadBootCommand() {
  const QString path =
      Ui().OpenFile(this, {QString(), QStringLiteral("Boot Image File(*.*)|*.*"), QString()});
  if (path.isEmpty()) return;
  StopAtRefusal answers;
  const int rc = BootLoadJob(answers, *image_, path.toStdString()).Run();
  if (rc != 0) ShowError(rc);
  SetBootIndicator(image_->HasBootImage());
  UpdateSizeDisplay();
}

void MainWindow::SaveBootCommand() {
  if (!image_->HasBootImage()) return;
  const QString path = Ui().SaveFile(
      this, {QString(), QStringLiteral("Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*"),
             QStringLiteral("bif")});
  if (path.isEmpty()) return;
  FixedAnswers answers;  // the file dialog has asked before replacing a file
  const int rc = BootExportJob(answers, *image_, path.toStdString()).Run();
  if (rc != 0) ShowError(rc);
}

void MainWindow::ClearBootCommand() {
  StopAtRefusal answers;
  BootClearJob(answers, *image_).Run();
  SetBootIndicator(image_->HasBootImage());
  UpdateSizeDisplay();
}

// --- extraction, conversions, floppy ---------------------------------------

void MainWindow::ExtractEntries(bool from_tree) {
  const bool has_selection = from_tree || !SelectedListEntries().isEmpty();
  ExtractDestinationDialog dialog(this, has_selection);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString destination = dialog.destination();
  QList<DravoISONodeObject*> entries;
  if (dialog.all_files()) {
    if (image_->root) entries.push_back(image_->root.get());
  } else if (from_tree) {
    if (DravoISONodeTree* dir = folder_model_->DirectoryAt(tree_->currentIndex()))
      entries.push_back(dir);
  } else {
    entries = SelectedListEntries();
  }
  if (entries.isEmpty()) return;
  ExtractAndReport(this, entries, dialog.overwrite(), destination);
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

// --- recent list, help and about -------------------------------------------

void MainWindow::AddRecentFile(const QString& path) {
  recent_list_->Add(path);
}

const QStringList& MainWindow::recent() const {
  return recent_list_->paths();
}

void MainWindow::OpenHelp(const QString& anchor) {
  OpenHelpPage(anchor);
}

void MainWindow::AboutCommand() {
  ShowAboutBox(this);
}

}  // namespace dravo::ui
