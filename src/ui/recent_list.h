// The Reopen list: the last ten images opened, oldest first, kept in the
// settings between runs and shown newest first in the File menu.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QMenu;

namespace dravo::ui {

class RecentList {
 public:
  // `open` runs when an image is picked from the menu.
  explicit RecentList(std::function<void(const QString& path)> open) : open_(std::move(open)) {}

  void SetMenu(QMenu* menu) { menu_ = menu; }
  QMenu* menu() const { return menu_; }
  const QStringList& paths() const { return paths_; }
  // The newest at the end; the oldest goes when ten are held.
  void Add(const QString& path);
  void Load();
  void Save() const;

 private:
  void RebuildMenu();

  std::function<void(const QString& path)> open_;
  QMenu* menu_ = nullptr;
  QStringList paths_;
};

}  // namespace dravo::ui
