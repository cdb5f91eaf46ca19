#include "ui/drag_drop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>
#include <cstdlib>

#include "base/temp_folder.h"

namespace dravo::ui {

namespace {

ImageDragData* g_drag = nullptr;

QStringList& ExitFolders() {
  static QStringList folders;
  return folders;
}

// The folder MakeTempFolder makes its folders in.
QString SystemTempRoot() {
  const char* env = std::getenv("TMPDIR");
  QString root = env && *env ? QString::fromLocal8Bit(env) : QStringLiteral("/tmp");
  while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
  return root;
}

QByteArray PathList(const QString& folder, const QStringList& names) {
  QByteArray out;
  if (!folder.isEmpty()) out += QFile::encodeName(folder) + '\0';
  for (const QString& n : names) out += QFile::encodeName(folder + QLatin1Char('/') + n) + '\0';
  out += '\0';
  return out;
}

QByteArray UriList(const QString& folder, const QStringList& names) {
  QByteArray out;
  for (const QString& n : names)
    out += QUrl::fromLocalFile(folder + QLatin1Char('/') + n).toEncoded() + "\r\n";
  return out;
}

}  // namespace

ImageDragData::ImageDragData(QObject* source, std::vector<DravoISONodeObject*> entries,
                             DravoISONodeTree* source_dir, bool from_list, bool from_search,
                             DragExtractor extract)
    : source_(source),
      entries_(std::move(entries)),
      source_dir_(source_dir),
      from_list_(from_list),
      from_search_(from_search),
      extract_(std::move(extract)) {}

ImageDragData::~ImageDragData() {
  // A folder nobody took over and nobody keeps for the exit is ours to
  // remove (the steps below always hand it on; this is the safety net).
  if (rendered_ && !handed_over_ && !kept_for_exit_ && !temp_folder_.isEmpty())
    DeleteFolderTree(temp_folder_.toStdString());
}

QStringList ImageDragData::ExtractInto(const QString& folder) const {
  if (extract_) return extract_(folder);
  QStringList names;
  // A search window writes its own selection.
  if (from_search_ && source_)
    QMetaObject::invokeMethod(source_.data(), "ExtractSearchSelection", Qt::DirectConnection,
                              Q_ARG(QString, folder), Q_ARG(QStringList*, &names));
  return names;
}

QStringList ImageDragData::formats() const {
  return {QString::fromLatin1(kUriListMime), QString::fromLatin1(kFileListMime),
          QString::fromLatin1(kInternalMime)};
}

bool ImageDragData::hasFormat(const QString& mime_type) const {
  return formats().contains(mime_type);
}

bool ImageDragData::MayRender() const {
  // Targets ask for data while the pointer only passes over them (to see
  // what is offered); the files are written only for a real drop.
  return dropping_ || !(QGuiApplication::mouseButtons() & Qt::LeftButton);
}

void ImageDragData::Render() const {
  rendered_ = true;
  temp_folder_ = QString::fromStdString(MakeTempFolder());
  if (temp_folder_.isEmpty()) return;
  names_ = ExtractInto(temp_folder_);
}

QVariant ImageDragData::retrieveData(const QString& mime_type, QMetaType) const {
  if (mime_type == QLatin1String(kInternalMime)) return ProcessIdBytes();
  const bool uris = mime_type == QLatin1String(kUriListMime);
  if (!uris && mime_type != QLatin1String(kFileListMime)) return QVariant();
  if (!rendered_ && MayRender()) Render();
  if (!rendered_ || temp_folder_.isEmpty()) return QVariant();
  if (uris) {
    // The receiver just copies: the folder stays ours until we exit.
    if (!kept_for_exit_ && !handed_over_) {
      KeepTempFolderForExit(temp_folder_);
      kept_for_exit_ = true;
    }
    return UriList(temp_folder_, names_);
  }
  // The receiver of the private list deletes the folder when it exits.
  handed_over_ = true;
  return PathList(temp_folder_, names_);
}

ImageDragData* CurrentImageDrag() {
  return g_drag;
}

DragInFlight::DragInFlight(ImageDragData* data) : previous_(g_drag) {
  g_drag = data;
}
DragInFlight::~DragInFlight() {
  g_drag = previous_;
}

std::unique_ptr<ImageDragData> MakeImageDrag(QObject* source,
                                             std::vector<DravoISONodeObject*> entries,
                                             bool from_search, DravoISONodeTree* source_dir,
                                             bool from_list, DragExtractor extract) {
  return std::make_unique<ImageDragData>(source, std::move(entries),
                                         from_search ? nullptr : source_dir,
                                         from_search || from_list, from_search, std::move(extract));
}

Qt::DropAction RunImageDrag(QWidget* from, std::unique_ptr<ImageDragData> data) {
  if (!data || g_drag) return Qt::IgnoreAction;
  data->SetDropping(false);
  QPointer<ImageDragData> raw = data.get();
  // The drag is not deleted here: the loop ends when the button goes up,
  // and the target asks for the files after that. The platform lets go of
  // it when the target is done (the widget, at the latest).
  auto* drag = new QDrag(from);
  drag->setMimeData(data.release());
  Qt::DropAction action;
  {
    DragInFlight in_flight(raw);
    action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  }
  if (raw) raw->SetDropping(true);
  return action;
}

void KeepTempFolderForExit(const QString& path) {
  if (!path.isEmpty() && !ExitFolders().contains(path)) ExitFolders() << path;
}

QStringList TempFoldersForExit() {
  return ExitFolders();
}

void DeleteTempFoldersForExit() {
  for (const QString& f : ExitFolders()) DeleteFolderTree(f.toStdString());
  ExitFolders().clear();
}

bool MayAdoptTempFolder(const QString& given) {
  QString path = given;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  static const QRegularExpression kName(QStringLiteral("^DravoISO_[0-9A-Fa-f]{16}$"));
  const QFileInfo info(path);
  if (!info.isAbsolute() || !kName.match(info.fileName()).hasMatch()) return false;
  // The folder's own entry, not what a link there points at.
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid())
    return false;
  // Directly inside the system temporary folder, however either is spelled.
  const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
  const QString root = QFileInfo(SystemTempRoot()).canonicalFilePath();
  return !parent.isEmpty() && parent == root;
}

ForeignDrop ReadForeignDrop(const QMimeData* data) {
  ForeignDrop drop;
  if (!data) return drop;
  if (data->hasFormat(QString::fromLatin1(kFileListMime))) {
    const QByteArray list = data->data(QString::fromLatin1(kFileListMime));
    QStringList paths;
    for (const QByteArray& p : list.split('\0'))
      if (!p.isEmpty()) paths << QFile::decodeName(p);
    if (!paths.isEmpty()) {
      if (!MayAdoptTempFolder(paths.front())) {
        drop.refused = true;
        return drop;
      }
      drop.temp_folder = paths.takeFirst();
      drop.paths = paths;
      return drop;
    }
  }
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) drop.paths << url.toLocalFile();
  return drop;
}

QByteArray ProcessIdBytes() {
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  QByteArray out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((pid >> (8 * i)) & 0xFF);
  return out;
}

bool FromThisProcess(const QMimeData* data) {
  return data && data->hasFormat(QString::fromLatin1(kInternalMime)) &&
         data->data(QString::fromLatin1(kInternalMime)) == ProcessIdBytes();
}

}  // namespace dravo::ui
