// Times the desktop program's window on a large image: from opening the
// image to its root listed and painted, and scrolling a big directory page
// by page (every row painted on the way).
//   bench_gui_open IMAGE [DIRECTORY-IN-IMAGE]
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>
#include <cstdio>

#include "tree/directory.h"
#include "ui/image_views.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [DIRECTORY]\n", argv[0]);
    return 64;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dravo::ui::SetUpIconTheme();
  dravo::ui::MainWindow window;
  window.show();
  QApplication::processEvents();

  QElapsedTimer t;
  t.start();
  window.Start({QString::fromLocal8Bit(argv[1])});
  window.list()->viewport()->repaint();
  QApplication::processEvents();
  const qint64 open_ms = t.elapsed();
  std::printf("open and list the root: %lld ms (%d rows)\n", static_cast<long long>(open_ms),
              window.list_model()->rowCount());

  if (argc > 2) {
    // Walk to the named directory through the tree.
    QAbstractItemModel* folders = window.tree()->model();
    const QModelIndex root = folders->index(0, 0);
    if (folders->canFetchMore(root)) folders->fetchMore(root);
    for (int i = 0; i < folders->rowCount(root); ++i) {
      const QModelIndex child = folders->index(i, 0, root);
      if (child.data().toString() == QString::fromLocal8Bit(argv[2])) {
        window.tree()->setCurrentIndex(child);
        break;
      }
    }
    QApplication::processEvents();  // lay out the new rows
    QScrollBar* bar = window.list()->verticalScrollBar();
    t.restart();
    int pages = 0;
    for (int v = 0; v <= bar->maximum(); v += bar->pageStep(), ++pages) {
      bar->setValue(v);
      window.list()->viewport()->repaint();
      QApplication::processEvents();
    }
    const qint64 ms = t.elapsed();
    std::printf("scroll %d rows: %d pages in %lld ms, %.2f ms a page\n",
                window.list_model()->rowCount(), pages, static_cast<long long>(ms),
                pages ? double(ms) / pages : 0.0);
  }
  window.image().SetModified(false);
  return 0;
}
