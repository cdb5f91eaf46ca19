#include "ui/search_window_list.h"

#include "ui/search_window.h"

namespace dravo::ui {

void SearchWindowList::Add(SearchWindow* window) {
  windows_.push_back(window);
}

void SearchWindowList::Remove(SearchWindow* window) {
  windows_.removeAll(window);
}

void SearchWindowList::NotifyRemoving(const DravoISONodeObject* entry) {
  // Every walk ends and hands over its matches while the entry and
  // everything below it still exist; only then do the rows go.
  const QList<SearchWindow*> windows = windows_;
  for (SearchWindow* w : windows) w->StopAndDrain();
  for (SearchWindow* w : windows) w->EntryRemoved(entry, true);
}

void SearchWindowList::CloseAll() {
  const QList<SearchWindow*> windows = windows_;
  windows_.clear();
  for (SearchWindow* w : windows) {
    w->Detach();
    w->close();
  }
}

}  // namespace dravo::ui
