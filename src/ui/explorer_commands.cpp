// What the explorer pane does to local files: its commands (new folder,
// delete to the trash, cut, copy and paste, properties, add to the image)
// and the drops into its folders, which copy or move like a paste.
#include "ui/explorer_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMimeDatabase>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/drag_drop.h"
#include "ui/image_views.h"
#include "ui/trash.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

const char kCopiedFilesMime[] = "x-special/gnome-copied-files";

QStringList LocalPaths(const QMimeData* data) {
  QStringList paths;
  if (!data) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
  return paths;
}

// Copies a file or a whole folder; false at the first failure.
bool CopyPath(const QString& from, const QString& to) {
  const QFileInfo info(from);
  // A link is never descended into as a folder; it goes through QFile::copy like a plain file, and
  // a folder is rebuilt with mkpath and then filled entry by entry, hidden and system entries
  // included.
  if (info.isSymLink() || !info.isDir()) return QFile::copy(from, to);
  if (!QDir().mkpath(to)) return false;
  QDir dir(from);
  for (const QFileInfo& child :
       dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    if (!CopyPath(child.filePath(), to + QLatin1Char('/') + child.fileName())) return false;
  return true;
}

bool RemovePath(const QString& path) {
  const QFileInfo info(path);
  // For a link to a folder, only the link is removed, never the folder it points at.
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  return QFile::remove(path);
}

}  // namespace

// --- commands -------------------------------------------------------------

void ExplorerPane::UpCommand() {
  // For "/home" the parent is "/"; for "/" the parent is "/" again, so nothing happens at the top.
  const QString up = QFileInfo(folder_).path();
  if (!up.isEmpty() && up != folder_) ShowFolder(up);
}

void ExplorerPane::RefreshCommand() {
  // The models watch their folders; reading the folder again catches what
  // a watcher missed (network and FUSE folders).
  const QString at = folder_;
  // The index is taken before the reset only to learn whether the folder was in the tree; the
  // reset invalidates it, so the expand below looks the folder up again.
  const QModelIndex node = folders_->index(at);
  folders_->setRootPath(QString());
  folders_->setRootPath(QStringLiteral("/"));
  files_->setRootPath(QString());
  ShowFolder(at);
  if (node.isValid()) tree_->expand(folders_->index(at));
}

void ExplorerPane::NewFolderCommand() {
  QString name = QStringLiteral("New Folder");
  // The search starts at 2, so with "New Folder" and "New Folder (2)" already present the name
  // becomes "New Folder (3)".
  for (int n = 2; QFileInfo::exists(folder_ + QLatin1Char('/') + name); ++n)
    name = QStringLiteral("New Folder (%1)").arg(n);
  const QModelIndex made = files_->mkdir(files_->index(folder_), name);
  if (!made.isValid()) {
    Ui().Message(this, QStringLiteral("Cannot make the folder %1.").arg(name),
                 QStringLiteral("ERROR"));
    return;
  }
  QAbstractItemView* view = list();
  view->setCurrentIndex(made);
  view->scrollTo(made);
  // The new folder opens straight into rename mode.
  view->edit(made);
}

void ExplorerPane::DeleteCommand() {
  const QStringList paths = SelectedPaths();
  if (paths.isEmpty()) return;
  const QString what = paths.size() == 1
                           ? QStringLiteral("\"%1\"").arg(QFileInfo(paths.front()).fileName())
                           : QStringLiteral("these %1 items").arg(paths.size());
  if (Ui().Message(this, QStringLiteral("Are you sure you want to move %1 to the Trash?").arg(what),
                   QStringLiteral("Confirm Delete"), kButtonsYesNo) != kAnswerYes)
    return;
  QStringList failed;
  for (const QString& p : paths) {
    // Each path is trashed on its own, so one failure does not stop the rest; all errors are
    // reported together in one message.
    const TrashResult trashed = MoveToTrash(p);
    if (!trashed.ok) failed << p + QStringLiteral(": ") + trashed.error;
  }
  if (!failed.isEmpty())
    Ui().Message(this,
                 QStringLiteral("Cannot move to the Trash:\n") + failed.join(QLatin1Char('\n')),
                 QStringLiteral("ERROR"));
}

void ExplorerPane::CutCommand() {
  PutOnClipboard("cut");
}

void ExplorerPane::CopyCommand() {
  PutOnClipboard("copy");
}

// The selected files as file URLs, and in the form file managers read to
// tell a cut from a copy.
void ExplorerPane::PutOnClipboard(const char* action) {
  const QStringList paths = SelectedPaths();
  if (paths.isEmpty()) return;
  auto* data = new QMimeData;
  QList<QUrl> urls;
  // The payload starts with "cut" or "copy", and the loop appends a newline and the encoded URL of
  // each file.
  QByteArray copied = action;
  for (const QString& p : paths) {
    urls << QUrl::fromLocalFile(p);
    copied += '\n' + QUrl::fromLocalFile(p).toEncoded();
  }
  data->setUrls(urls);
  data->setData(QString::fromLatin1(kCopiedFilesMime), copied);
  QApplication::clipboard()->setMimeData(data);
}

void ExplorerPane::PasteCommand() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  const QStringList sources = LocalPaths(data);
  if (sources.isEmpty()) return;
  // Only a payload starting with "cut" turns the paste into a move; data without this type, as
  // from other programs, is copied.
  const bool cut = data->data(QString::fromLatin1(kCopiedFilesMime)).startsWith("cut");
  CopyInto(folder_, sources, cut);
  // What was cut is somewhere else now: it cannot be pasted twice.
  if (cut) QApplication::clipboard()->clear();
}

void ExplorerPane::CopyInto(const QString& folder, const QStringList& sources, bool move) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QStringList failed;
  for (const QString& from : sources) {
    const QFileInfo info(from);
    const QString to = folder + QLatin1Char('/') + info.fileName();
    // Pasting a file into its own folder resolves to the same path and is skipped without an
    // error.
    if (QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath()) continue;
    // A folder never goes into itself or below itself.
    if (info.isDir() && (folder + QLatin1Char('/')).startsWith(info.absoluteFilePath() + '/')) {
      failed << from + QStringLiteral(": a folder cannot go into itself");
      continue;
    }
    // exists() follows links and reports false for a dangling one, so the link itself is checked
    // as well; nothing existing is ever overwritten.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
      failed << to + QStringLiteral(": already exists");
      continue;
    }
    // A move first tries a plain rename, which fails across filesystems; it then falls back to a
    // copy, and the source is removed only after the whole copy succeeded.
    bool ok = move && QFile::rename(from, to);
    if (!ok) {
      ok = CopyPath(from, to);
      if (ok && move) ok = RemovePath(from);
    }
    if (!ok) failed << from;
  }
  QApplication::restoreOverrideCursor();
  if (!failed.isEmpty())
    Ui().Message(this, QStringLiteral("These files could not be copied:\n") + failed.join('\n'),
                 QStringLiteral("ERROR"));
}

void ExplorerPane::PropertiesCommand() {
  const QStringList selected = SelectedPaths();
  // With nothing selected, the properties are those of the folder shown.
  const QString path = selected.isEmpty() ? folder_ : selected.front();
  const QFileInfo info(path);
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("ExplorerProperties"));
  dialog.setWindowTitle(
      QStringLiteral("%1 Properties").arg(info.fileName().isEmpty() ? path : info.fileName()));
  auto* form = new QFormLayout;
  auto row = [&](const QString& caption, const QString& value, const char* name) {
    auto* label = new QLabel(value);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(caption, label);
  };
  static const QMimeDatabase mime_db;
  // The file name of "/" is empty, so the full path stands in for it.
  row(QStringLiteral("Name:"), info.fileName().isEmpty() ? path : info.fileName(), "name");
  row(QStringLiteral("Location:"), info.absolutePath(), "location");
  row(QStringLiteral("Type:"),
      info.isDir() ? QStringLiteral("Folder") : mime_db.mimeTypeForFile(info).comment(), "type");
  if (info.isDir()) {
    // Counts direct entries only, hidden ones included, without descending into subfolders.
    const int count = static_cast<int>(
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size());
    row(QStringLiteral("Contains:"), QStringLiteral("%1 items").arg(count), "size");
  } else {
    row(QStringLiteral("Size:"),
        QStringLiteral("%1 bytes").arg(FormatGrouped(static_cast<uint64_t>(info.size()))), "size");
  }
  row(QStringLiteral("Modified:"), QLocale().toString(info.lastModified(), QLocale::LongFormat),
      "modified");
  const QFile::Permissions p = info.permissions();
  QString mode;
  // Nine flags in owner, group, other order give a string such as "rwxr-x---".
  for (auto [bit, c] : {std::pair{QFile::ReadOwner, 'r'},
                        {QFile::WriteOwner, 'w'},
                        {QFile::ExeOwner, 'x'},
                        {QFile::ReadGroup, 'r'},
                        {QFile::WriteGroup, 'w'},
                        {QFile::ExeGroup, 'x'},
                        {QFile::ReadOther, 'r'},
                        {QFile::WriteOther, 'w'},
                        {QFile::ExeOther, 'x'}})
    mode += p.testFlag(bit) ? QLatin1Char(c) : QLatin1Char('-');
  row(QStringLiteral("Permissions:"), mode, "permissions");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addWidget(buttons);
  dialog.exec();
}

void ExplorerPane::AddToImageCommand() {
  const QStringList paths = SelectedPaths();
  if (!paths.isEmpty() && on_add_paths) on_add_paths(paths);
}

// --- drops ----------------------------------------------------------------

QString ExplorerPane::DropFolder(QObject* viewport, const QPoint& pos) const {
  // In the tree, only a row is a target; empty space there yields an empty path, meaning no
  // target.
  if (viewport == tree_->viewport()) {
    const QModelIndex at = tree_->indexAt(pos);
    return at.isValid() ? folders_->filePath(at) : QString();
  }
  const QModelIndex at = list()->indexAt(pos);
  // In the file list, empty space or a file row drops into the folder shown, and a folder row
  // drops into that folder.
  if (!at.isValid()) return folder_;
  const QString path = files_->filePath(at);
  return QFileInfo(path).isDir() ? path : folder_;
}

void ExplorerPane::SetDropHighlight(const QModelIndex& index) {
  // The highlight is unchanged, so nothing needs repainting.
  if (QModelIndex(drop_highlight_) == index) return;
  // Repaint the rows that were lit and are lit now.
  auto repaint = [this](const QModelIndex& at) {
    if (!at.isValid()) return;
    // Only views showing the same model as the lit index can be showing that row.
    for (QAbstractItemView* v :
         {static_cast<QAbstractItemView*>(tree_), static_cast<QAbstractItemView*>(icons_),
          static_cast<QAbstractItemView*>(details_)})
      if (v->model() == at.model()) v->viewport()->update();
  };
  const QModelIndex before = drop_highlight_;
  drop_highlight_ = index;
  repaint(before);
  repaint(index);
}

bool ExplorerPane::eventFilter(QObject* object, QEvent* event) {
  // Drag and drop on the three viewports is handled here; every other event goes to the base
  // filter.
  if (DropEvent(object, event)) return true;
  return QWidget::eventFilter(object, event);
}

bool ExplorerPane::DropEvent(QObject* object, QEvent* event) {
  if (object != tree_->viewport() && object != icons_->viewport() && object != details_->viewport())
    return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      const QMimeData* data = drag->mimeData();
      // The mime data is compared by identity with this process's drag in flight.
      const bool ours = CurrentImageDrag() && data == CurrentImageDrag();
      const QString folder = DropFolder(object, drag->position().toPoint());
      // Missing a target folder rejects only DragMove; rejecting DragEnter would stop the view
      // from receiving any later DragMove events.
      if ((!ours && !data->hasUrls()) || (folder.isEmpty() && event->type() != QEvent::DragEnter)) {
        SetDropHighlight(QModelIndex());
        drag->ignore();
        return true;
      }
      // The watched object is a viewport, and its parent is the view that owns it.
      if (auto* view = qobject_cast<QAbstractItemView*>(object->parent())) {
        const QModelIndex at = view->indexAt(drag->position().toPoint());
        if (at.isValid()) view->scrollTo(at);
        // The folder that takes the drop is lit; empty space is the folder shown.
        SetDropHighlight(at.isValid() && !folder.isEmpty() &&
                                 (view == tree_ || QFileInfo(files_->filePath(at)).isDir())
                             ? at.siblingAtColumn(0)
                             : QModelIndex());
      }
      // Image entries are always copied out; files move only with Shift.
      drag->setDropAction(!ours && (drag->modifiers() & Qt::ShiftModifier) ? Qt::MoveAction
                                                                           : Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::DragLeave:
      SetDropHighlight(QModelIndex());
      return true;
    case QEvent::Drop: {
      SetDropHighlight(QModelIndex());
      auto* drop = static_cast<QDropEvent*>(event);
      const QMimeData* data = drop->mimeData();
      const QString folder = DropFolder(object, drop->position().toPoint());
      // The target must exist as a folder at the moment of the drop.
      if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        drop->ignore();
        return true;
      }
      ImageDragData* own = CurrentImageDrag();
      // The internal format must also carry this process's id; only then are the image entries
      // written straight into the target.
      if (own && data == own && FromThisProcess(data)) {
        // Straight into the folder: no temporary folder, nothing rendered.
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        own->ExtractInto(folder);
        return true;
      }
      const QStringList sources = LocalPaths(data);
      if (sources.isEmpty()) {
        drop->ignore();
        return true;
      }
      // The same Shift rule as during the drag: Shift moves, anything else copies.
      const bool move = drop->modifiers() & Qt::ShiftModifier;
      drop->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
      drop->accept();
      CopyInto(folder, sources, move);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace dravo::ui
