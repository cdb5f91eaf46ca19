// The window's commands as actions (captions, hints, icons, keys), the menus
// and toolbars that show them, and the enable rules of the list's and the
// tree's context menus.
#pragma once

#include <QHash>
#include <QString>
#include <initializer_list>

class QAction;
class QMenu;
class QToolBar;
class QWidget;

namespace dravo {
class DravoISONodeObject;
class DravoISONodeTree;
}  // namespace dravo

namespace dravo::ui {

class MainWindow;

class WindowActions {
 public:
  // Builds every action of `window`, running its commands.
  explicit WindowActions(MainWindow* window);

  // The menu bar (with its "Reopen" submenu) and the two context menus.
  void BuildMenus();
  // The main toolbar: the file and disc commands, then `size_box`; its
  // "explorer" action shows and hides `explorer`.
  void BuildToolbar(QWidget* size_box, QWidget* explorer);
  // Adds the named actions ("-" for a separator) to a menu or toolbar.
  void AddActions(QWidget* menu_or_bar, std::initializer_list<const char*> names) const;

  QAction* action(const QString& name) const { return actions_.value(name); }
  QMenu* reopen_menu() const { return reopen_menu_; }
  QMenu* list_menu() const { return list_menu_; }
  QMenu* tree_menu() const { return tree_menu_; }

  // The enable rules of the list's context menu for the entry `selected`
  // (null without a selection) and of the tree's for the folder `dir`.
  void UpdateListMenu(const DravoISONodeObject* selected);
  void UpdateTreeMenu(const DravoISONodeTree* dir);
  // After a context menu closed: its actions enabled again (the list
  // toolbar shares them, and its buttons are never greyed).
  void EnableMenuActions();

 private:
  MainWindow* window_;
  QHash<QString, QAction*> actions_;
  QMenu* reopen_menu_ = nullptr;
  QMenu* list_menu_ = nullptr;
  QMenu* tree_menu_ = nullptr;
};

}  // namespace dravo::ui
