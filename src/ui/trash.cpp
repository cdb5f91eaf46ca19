#include "ui/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dravo::ui {

namespace {

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

QString ErrorText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// Makes `path` and any missing parents; the folders made get `mode`.
bool MakeFolders(const QString& path, mode_t mode) {
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) == 0) return S_ISDIR(st.st_mode);
  const QString parent = QFileInfo(path).path();
  if (parent != path && !MakeFolders(parent, mode)) return false;
  return ::mkdir(Native(path).constData(), mode) == 0 || errno == EEXIST;
}

// A trash folder ready for use: it and its files and info folders exist,
// or were made with mode 0700.
bool PrepareTrash(const QString& trash, QString* error) {
  for (const QString& folder :
       {trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")}) {
    if (!MakeFolders(folder, 0700)) {
      *error = QStringLiteral("cannot make %1 (%2)").arg(folder, ErrorText(errno));
      return false;
    }
  }
  return true;
}

bool DeviceOf(const QString& path, dev_t* dev) {
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) != 0) return false;
  *dev = st.st_dev;
  return true;
}

// The top folder of the mount that holds the folder `dir` (a canonical
// path).
QString MountTop(const QString& dir) {
  dev_t dev;
  if (!DeviceOf(dir, &dev)) return QString();
  QString top = dir;
  while (top != QLatin1String("/")) {
    const QString up = QFileInfo(top).path();
    dev_t up_dev;
    if (!DeviceOf(up, &up_dev) || up_dev != dev) break;
    top = up;
  }
  return top;
}

// The trash of the mount whose top folder is `top`: $top/.Trash/$uid when
// $top/.Trash is a real folder with the sticky bit, else $top/.Trash-$uid.
QString TopTrash(const QString& top, QString* error) {
  const QString base = top == QLatin1String("/") ? QString() : top;
  const QString uid = QString::number(::getuid());
  const QString shared = base + QStringLiteral("/.Trash");
  struct stat st {};
  if (::lstat(Native(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
      (st.st_mode & S_ISVTX)) {
    const QString mine = shared + QLatin1Char('/') + uid;
    QString ignored;
    if (PrepareTrash(mine, &ignored)) return mine;
  }
  const QString own = base + QStringLiteral("/.Trash-") + uid;
  if (::lstat(Native(own).constData(), &st) == 0 &&
      (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())) {
    *error = QStringLiteral("%1 is not this user's trash folder").arg(own);
    return QString();
  }
  if (!PrepareTrash(own, error)) return QString();
  return own;
}

// Reserves a name in the trash by making its .trashinfo file; the name is
// the file's own, or it with " 2", " 3" ... before the extension.
QString ReserveName(const QString& trash, const QString& name, const QByteArray& record,
                    QString* error) {
  const QFileInfo split(name);
  const QString stem = split.completeBaseName().isEmpty() ? name : split.completeBaseName();
  const QString suffix = split.completeBaseName().isEmpty() || split.suffix().isEmpty()
                             ? QString()
                             : QLatin1Char('.') + split.suffix();
  for (int n = 1; n < 100000; ++n) {
    const QString candidate =
        n == 1 ? name : QStringLiteral("%1 %2%3").arg(stem).arg(n).arg(suffix);
    const QString info =
        trash + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo");
    // A name still in files/ (its record lost) is taken as well.
    struct stat st {};
    if (::lstat(Native(trash + QStringLiteral("/files/") + candidate).constData(), &st) == 0)
      continue;
    const int fd = ::open(Native(info).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = QStringLiteral("cannot write %1 (%2)").arg(info, ErrorText(errno));
      return QString();
    }
    const bool written = ::write(fd, record.constData(), static_cast<size_t>(record.size())) ==
                         static_cast<ssize_t>(record.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      *error = QStringLiteral("cannot write %1").arg(info);
      ::unlink(Native(info).constData());
      return QString();
    }
    return candidate;
  }
  *error = QStringLiteral("no free name in %1").arg(trash);
  return QString();
}

}  // namespace

QString HomeTrashPath() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home == '/')
    return QFile::decodeName(data_home) + QStringLiteral("/Trash");
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return QFile::decodeName(home) + QStringLiteral("/.local/share/Trash");
  return QString();
}

TrashResult MoveToTrash(const QString& path) {
  TrashResult result;
  const QFileInfo file(path);
  struct stat st {};
  if (!file.isAbsolute() || ::lstat(Native(path).constData(), &st) != 0) {
    result.error = QStringLiteral("%1 does not exist").arg(path);
    return result;
  }
  // The file itself (a link stays a link); its folder without links.
  const QString folder = QFileInfo(file.path()).canonicalFilePath();
  const QString name = file.fileName();
  if (folder.isEmpty() || name.isEmpty() || name == QLatin1String(".") ||
      name == QLatin1String("..")) {
    result.error = QStringLiteral("%1 cannot be moved to the trash").arg(path);
    return result;
  }
  const QString absolute =
      folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;

  // The home trash when it lies on the file's mount, else the mount's own.
  QString trash = HomeTrashPath();
  QString recorded_path = absolute;
  QString error;
  dev_t trash_dev = 0;
  if (trash.isEmpty()) {
    result.error = QStringLiteral("there is no home folder for the trash");
    return result;
  }
  if (!PrepareTrash(trash, &error) || !DeviceOf(trash, &trash_dev)) {
    result.error = error;
    return result;
  }
  if (trash_dev != st.st_dev) {
    const QString top = MountTop(folder);
    if (top.isEmpty()) {
      result.error = QStringLiteral("cannot find the mount of %1").arg(absolute);
      return result;
    }
    trash = TopTrash(top, &error);
    if (trash.isEmpty()) {
      result.error = error;
      return result;
    }
    // Paths in a mount's own trash are relative to the mount's top.
    if (top != QLatin1String("/")) recorded_path = absolute.mid(top.size() + 1);
  }
  if (absolute == trash || absolute.startsWith(trash + QLatin1Char('/'))) {
    result.error = QStringLiteral("%1 is in the trash").arg(absolute);
    return result;
  }

  const QByteArray record =
      "[Trash Info]\nPath=" + QUrl::toPercentEncoding(recorded_path, "/") + "\nDeletionDate=" +
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
      "\n";
  const QString trashed_name = ReserveName(trash, name, record, &error);
  if (trashed_name.isEmpty()) {
    result.error = error;
    return result;
  }
  const QString target = trash + QStringLiteral("/files/") + trashed_name;
  if (::rename(Native(absolute).constData(), Native(target).constData()) != 0) {
    const int why = errno;
    ::unlink(Native(trash + QStringLiteral("/info/") + trashed_name + QStringLiteral(".trashinfo"))
                 .constData());
    result.error = QStringLiteral("cannot move %1 to %2 (%3)").arg(absolute, trash, ErrorText(why));
    return result;
  }
  result.ok = true;
  result.trashed_as = target;
  return result;
}

}  // namespace dravo::ui
