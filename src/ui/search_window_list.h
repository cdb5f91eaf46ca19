// The search windows open on the main window's image: they add and remove
// themselves, hear of an entry before it is deleted, and all close when the
// image is replaced or closed (ui/search_window.h tells how they share the
// tree).
#pragma once

#include <QList>

namespace dravo {
class DravoISONodeObject;
}  // namespace dravo

namespace dravo::ui {

class SearchWindow;

class SearchWindowList {
 public:
  const QList<SearchWindow*>& windows() const { return windows_; }
  void Add(SearchWindow* window);
  void Remove(SearchWindow* window);
  // Before `entry` is deleted: every search stops, and every window drops
  // the rows of the entry and of what lies below it.
  void NotifyRemoving(const DravoISONodeObject* entry);
  // Before the image is replaced or closed: every window lets go of the
  // image and closes.
  void CloseAll();

 private:
  QList<SearchWindow*> windows_;
};

}  // namespace dravo::ui
