/*
 * Runs extraction in two dialogs and two functions. ExtractDestinationDialog shows a tree of the
 * local file system and keeps OK disabled until a folder is current; once it closes, the caller
 * reads the destination, which files to take, whether to open the folder afterwards and whether to
 * overwrite. ExtractProgressDialog builds an ExtractJob that either replaces or skips existing
 * files, attaches its gauge, label and Cancel button through JobDialog, and runs the job as its
 * work function, accepting at the end or rejecting after a cancel. ExtractWithProgress runs that
 * dialog modally and returns the code and the refused entries, and ExtractAndReport adds one error
 * message.
 */
#include "ui/extract_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "engine/control.h"
#include "engine/operations.h"
#include "tree/entry.h"
#include "ui/image_views.h"
#include "ui/ui_services.h"

namespace dravo::ui {

ExtractDestinationDialog::ExtractDestinationDialog(QWidget* owner, bool selection_available)
    : QDialog(owner),
      model_(new QFileSystemModel(this)),
      folders_(new QTreeView),
      path_label_(new QLabel),
      selected_(new QRadioButton(QStringLiteral("&Selected files"))),
      all_(new QRadioButton(QStringLiteral("&All files"))),
      open_folder_(new QCheckBox(QStringLiteral("&Open the folder after extract"))),
      // "Overwrite &exist files": the program's own label, kept as it stands.
      overwrite_(new QCheckBox(QStringLiteral("Overwrite &exist files"))) {
  setWindowTitle(QStringLiteral("Extract to ..."));
  resize(520, 460);
  // "Computer": the root of the local file system.
  model_->setRootPath(QString());
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  folders_->setModel(model_);
  // Only the name column is shown.
  for (int c = 1; c < model_->columnCount(); ++c) folders_->hideColumn(c);
  folders_->header()->hide();
  // Every change of the current folder updates the path label and the OK button.
  connect(folders_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { FolderChanged(); });

  auto* new_folder = new QToolButton;
  new_folder->setIcon(ThemeIcon(QStringLiteral("folder-new")));
  new_folder->setToolTip(QStringLiteral("New folder"));
  new_folder->setAutoRaise(true);
  connect(new_folder, &QToolButton::clicked, this, [this] { NewFolder(); });

  auto* path_row = new QHBoxLayout;
  path_row->addWidget(new QLabel(QStringLiteral("Extract to :")));
  path_row->addWidget(path_label_, 1);
  path_row->addWidget(new_folder);

  // Without a selection, "Selected files" is disabled and "All files" is checked instead.
  selected_->setEnabled(selection_available);
  (selection_available ? selected_ : all_)->setChecked(true);
  open_folder_->setChecked(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  // OK is enabled only once a folder is current; FolderChanged keeps it in step.
  ok_->setEnabled(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(path_row);
  layout->addWidget(folders_, 1);
  layout->addWidget(selected_);
  layout->addWidget(all_);
  layout->addWidget(open_folder_);
  layout->addWidget(overwrite_);
  layout->addWidget(buttons);
  // No folder chosen yet (OK stays disabled); "Computer" opened one level.
  folders_->expand(model_->index(QDir::rootPath()));
  // The model reads and sorts folders in the background: the chosen one is
  // scrolled to again once its siblings are read and sorted.
  // Until the user scrolls by hand.
  auto keep_in_view = [this] {
    // Deferred to the next turn of the event loop, so the view has laid out the rows that the
    // model just added or reordered before scrolling.
    QTimer::singleShot(0, this, [this] {
      if (keep_chosen_in_view_ && folders_->currentIndex().isValid())
        folders_->scrollTo(folders_->currentIndex(), QAbstractItemView::EnsureVisible);
    });
  };
  // Scroll bar actions come from the user (arrows, page clicks, dragging the handle), not from
  // scrollTo, so only the user turns the re-scrolling off.
  connect(folders_->verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this] { keep_chosen_in_view_ = false; });
  connect(model_, &QFileSystemModel::directoryLoaded, this, keep_in_view);
  connect(model_, &QAbstractItemModel::layoutChanged, this, keep_in_view);
  connect(model_, &QAbstractItemModel::rowsInserted, this, keep_in_view);
}

void ExtractDestinationDialog::SelectFolder(const QString& path) {
  const QModelIndex index = model_->index(path);
  // A path the model does not know leaves the choice unchanged.
  if (!index.isValid()) return;
  // Each ancestor is expanded so the node can be shown.
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) folders_->expand(up);
  folders_->setCurrentIndex(index);
  folders_->scrollTo(index, QAbstractItemView::EnsureVisible);
  // Set after the first scroll, so rows loaded later scroll the folder back into view.
  keep_chosen_in_view_ = true;
  // Called directly as well, because setCurrentIndex emits nothing when the folder was already
  // current.
  FolderChanged();
}

void ExtractDestinationDialog::FolderChanged() {
  const QString path = destination();
  path_label_->setText(path);
  path_label_->setToolTip(path);
  ok_->setEnabled(!path.isEmpty());
}

void ExtractDestinationDialog::NewFolder() {
  const QModelIndex parent = folders_->currentIndex();
  // A new folder needs a current folder to go in.
  if (!parent.isValid()) return;
  QString name = QStringLiteral("New Folder");
  // If "New Folder" and "New Folder (2)" already exist, the name becomes "New Folder (3)".
  for (int n = 2; QDir(model_->filePath(parent)).exists(name); ++n)
    name = QStringLiteral("New Folder (%1)").arg(n);
  const QModelIndex created = model_->mkdir(parent, name);
  // If creation fails, the current folder and the model stay as they were.
  if (!created.isValid()) return;
  folders_->setCurrentIndex(created);
  // The model starts read-only; it is opened just before the editor so that the rename is written
  // to disk.
  model_->setReadOnly(false);
  folders_->edit(created);
}

QString ExtractDestinationDialog::destination() const {
  const QModelIndex index = folders_->currentIndex();
  return index.isValid() ? model_->filePath(index) : QString();
}
bool ExtractDestinationDialog::all_files() const {
  return all_->isChecked();
}
bool ExtractDestinationDialog::open_folder_after() const {
  return open_folder_->isChecked();
}
bool ExtractDestinationDialog::overwrite() const {
  return overwrite_->isChecked();
}

ExtractProgressDialog::ExtractProgressDialog(QWidget* owner, QList<DravoISONodeObject*> entries,
                                             bool overwrite, const QString& destination)
    : JobDialog(owner),
      // Without the box ticked, files already there are left as they are.
      job_(answers_, std::vector<DravoISONodeObject*>(entries.begin(), entries.end()),
           destination.toStdString(), overwrite ? ExistingFiles::kReplace : ExistingFiles::kSkip),
      gauge_(new QProgressBar),
      name_label_(new QLabel),
      cancel_(new QPushButton(QStringLiteral("Cancel"))) {
  setWindowTitle(QStringLiteral("Extracting ..."));
  setMinimumWidth(380);
  gauge_->setTextVisible(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(name_label_);
  layout->addWidget(gauge_);
  layout->addWidget(cancel_, 0, Qt::AlignRight);
  AttachJob(job_, gauge_, name_label_, cancel_);
  // With no entries, no work is started and the dialog closes as accepted.
  if (entries.isEmpty()) {
    QMetaObject::invokeMethod(
        this, [this] { accept(); }, Qt::QueuedConnection);
    return;
  }
  StartWorker(
      [this] {
        // The work function runs the whole job and keeps its code and the refused entries for the
        // caller.
        ClearFailureDetail();
        result_ = job_.Run();
        failures_ = job_.failures();
      },
      [this] {
        if (job_.cancelled()) {
          // A cancelled run reports 0 whatever the job returned, and the dialog closes as
          // rejected.
          result_ = 0;
          reject();
        } else {
          accept();
        }
      });
}

void ExtractProgressDialog::Cancel() {
  // Only tells the job to stop; the dialog closes through the end function once the run returns.
  job_.Cancel();
}

int ExtractWithProgress(QWidget* owner, const QList<DravoISONodeObject*>& entries, bool overwrite,
                        const QString& destination, ExtractFailures* failures) {
  ExtractProgressDialog dialog(owner, entries, overwrite, destination);
  dialog.exec();
  // Copied out before the dialog goes away at the end of this function.
  if (failures) *failures = dialog.failures();
  return dialog.result_code();
}

int ExtractAndReport(QWidget* owner, const QList<DravoISONodeObject*>& entries, bool overwrite,
                     const QString& destination) {
  ExtractFailures failures;
  const int rc = ExtractWithProgress(owner, entries, overwrite, destination, &failures);
  // When any entry was refused, the list is shown instead of the error text for the code.
  if (!failures.empty()) {
    // The rest was extracted; the refused entries are listed once.
    QStringList lines;
    for (const ExtractFailure& f : failures)
      lines << QString::fromStdString(f.path + ": " + f.reason);
    Ui().Message(owner, QStringLiteral("These entries were not extracted:\n") + ListLines(lines),
                 QStringLiteral("ERROR"));
  } else if (rc != 0) {
    Ui().Message(owner, ErrorMessage(rc), QStringLiteral("ERROR"));
  }
  return rc;
}

}  // namespace dravo::ui
