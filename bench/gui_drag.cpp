// Times the window's drag and drop with many entries, offscreen:
//  - every entry of the image's root dragged out and asked for its files
//    after the release (extracted into a drag folder under the progress
//    dialog), with the longest stretch the window's event loop went without
//    turning while it ran;
//  - a folder of the local disk dropped from the file manager onto the list
//    (added to the root, as a drop on the list's empty space does), and the
//    same folder added to the image as the command line's `edit --add` adds
//    it (the engine alone, no window).
//   bench_gui_drag IMAGE DROP-FOLDER
// Prints one line per step: "drag out: N ms, E entries, F files, longest
// pause P ms, progress dialog seen|not seen", "drop: N ms, E entries" and
// "add: N ms, E entries".
#include <QApplication>
#include <QDirIterator>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTableView>
#include <QUrl>
#include <cstdio>
#include <functional>

#include "engine/control.h"
#include "engine/editing.h"
#include "tests/ui/loop_watch.h"
#include "tree/directory.h"
#include "ui/drag_drop.h"
#include "ui/image_views.h"
#include "ui/main_window.h"

namespace {

int CountFiles(const QString& folder) {
  int n = 0;
  for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
       it.hasNext(); it.next())
    ++n;
  return n;
}

int CountEntries(const dravo::DravoISONodeObject* e) {
  int n = 1;
  if (e->IsDirectory())
    for (const dravo::DravoISONodeObject* c :
         static_cast<const dravo::DravoISONodeTree*>(e)->children())
      n += CountEntries(c);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IMAGE DROP-FOLDER\n", argv[0]);
    return 64;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dravo::ui::SetUpIconTheme();
  dravo::ui::MainWindow window;
  window.resize(900, 700);
  window.show();
  window.Start({});
  if (!window.OpenImagePath(QString::fromLocal8Bit(argv[1]), false)) return 1;
  QApplication::processEvents();

  window.list()->selectAll();
  std::unique_ptr<dravo::ui::ImageDragData> drag = window.MakeListDrag();
  if (!drag) return 1;
  const auto entries = static_cast<long long>(drag->entries().size());
  drag->SetDropping(true);  // the button is up: the target's request renders
  QElapsedTimer t;
  int urls = 0;
  qint64 pause = 0;
  bool dialog = false;
  {
    dravo::test::LoopWatch watch(QStringLiteral("Extracting ..."));
    t.start();
    urls = static_cast<int>(drag->urls().size());
    pause = watch.longest_pause_ms();
    dialog = watch.dialog_seen();
  }
  const qint64 drag_ms = t.elapsed();
  std::printf(
      "drag out: %lld ms, %d entries, %d files, longest pause %lld ms, progress dialog %s\n",
      static_cast<long long>(drag_ms), urls, CountFiles(drag->temp_folder()),
      static_cast<long long>(pause), dialog ? "seen" : "not seen");
  if (urls != entries) return 1;
  drag.reset();

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]))});
  QWidget* port = window.list()->viewport();
  const QPoint at(5, port->height() - 3);
  const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
  const int before = CountEntries(window.image().root.get());
  t.restart();
  QDragEnterEvent enter(at, allowed, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(port, &enter);
  QDropEvent drop(QPointF(at), allowed, &data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(port, &drop);
  QApplication::processEvents();
  const qint64 drop_ms = t.elapsed();
  std::printf("drop: %lld ms, %d entries\n", static_cast<long long>(drop_ms),
              CountEntries(window.image().root.get()) - before);
  window.image().SetModified(false);

  dravo::DravoISOControl image;
  if (image.OpenImage(argv[1]) != 0) return 1;
  t.restart();
  const dravo::EditResult added = dravo::AddLocalPaths(*image.root, {argv[2]});
  const qint64 add_ms = t.elapsed();
  std::printf("add: %lld ms, %d entries\n", static_cast<long long>(add_ms),
              CountEntries(image.root.get()) - before);
  image.SetModified(false);
  return added.code == 0 ? 0 : 1;
}
