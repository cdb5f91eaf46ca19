/*
 * Keeps the Reopen paths oldest first and rebuilds the File menu's actions newest first on every
 * change. Load and Save keep them under the keys "0" to "9" of the settings' Reopen group, in list
 * order.
 */
#include "ui/recent_list.h"

#include <QAction>
#include <QMenu>
#include <QSettings>

#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

constexpr int kMostRecent = 10;
// Longer paths are taken for damaged settings: the list ends before them.
constexpr int kLongestPathBytes = 511;

}  // namespace

void RecentList::Add(const QString& path) {
  // Once ten paths are held, the oldest is dropped before the append. A path is not checked
  // against the list, so adding it again gives a second entry.
  if (paths_.size() >= kMostRecent) paths_.removeFirst();
  paths_.append(path);
  RebuildMenu();
}

void RecentList::RebuildMenu() {
  if (!menu_) return;
  menu_->clear();
  for (auto it = paths_.crbegin(); it != paths_.crend(); ++it) {
    QAction* a = menu_->addAction(EscapeMnemonics(*it));
    // The status tip shows the path unchanged, while the caption is escaped for the menu.
    a->setStatusTip(*it);
    const QString path = *it;
    QObject::connect(a, &QAction::triggered, menu_, [this, path] { open_(path); });
  }
}

void RecentList::Load() {
  QSettings settings(QStringLiteral("DravoISO"), QStringLiteral("DravoISO"));
  settings.beginGroup(QStringLiteral("Reopen"));
  paths_.clear();
  for (int i = 0; i < kMostRecent; ++i) {
    const QVariant v = settings.value(QString::number(i));
    // The first missing key ends the list, so entries after a gap are not read.
    if (!v.isValid()) break;
    const QString path = v.toString();
    if (path.toUtf8().size() > kLongestPathBytes) break;
    paths_.append(path);
  }
  RebuildMenu();
}

void RecentList::Save() const {
  QSettings settings(QStringLiteral("DravoISO"), QStringLiteral("DravoISO"));
  settings.beginGroup(QStringLiteral("Reopen"));
  // Removes all ten keys first, so a shorter list leaves no entries from an earlier save.
  for (int i = 0; i < kMostRecent; ++i) settings.remove(QString::number(i));
  for (int i = 0; i < paths_.size(); ++i) settings.setValue(QString::number(i), paths_[i]);
}

}  // namespace dravo::ui
