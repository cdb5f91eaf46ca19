/*
 * Builds the window's commands as named QActions from one table, each running a MainWindow command
 * or a desktop service, then lays them into the menu bar, the two context menus and the main
 * toolbar. Actions live in actions_, keyed by object name, and every later step finds them there
 * by name, so the names in the tables and in the menu and toolbar lists must match. The
 * constructor runs first, then BuildMenus, which creates the "toolbar" and "explorer" actions,
 * then BuildToolbar, which looks those two up. The context menus set their enable rules as they
 * open and undo them as they close.
 */
#include "ui/window_actions.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <functional>

#include "tree/directory.h"
#include "ui/about_box.h"
#include "ui/burn_dialog.h"
#include "ui/cdrom_dialogs.h"
#include "ui/convert_dialogs.h"
#include "ui/image_views.h"
#include "ui/main_window.h"
#include "ui/ui_services.h"

namespace dravo::ui {

WindowActions::WindowActions(MainWindow* window) : window_(window) {
  MainWindow* w = window;
  // One row per action: object name, plain caption, hint, icon names separated by "|", the command
  // to run and an optional shortcut. The commands capture the window pointer.
  struct Def {
    const char* name;
    const char* caption;
    const char* hint;
    const char* icon;
    std::function<void()> run;
    QKeySequence key;
  };
  const Def defs[] = {
      {"new", "New", "Create new image file", "document-new", [w] { w->NewImageCommand(); },
       QKeySequence::New},
      {"open", "Open ...", "Open image file.", "document-open", [w] { w->OpenCommand(); },
       QKeySequence::Open},
      {"save", "Save", "Save the current image file.", "document-save", [w] { w->SaveCommand(); },
       QKeySequence::Save},
      {"saveas", "Save As ...", "Save as", "document-save-as", [w] { w->SaveAsCommand(); },
       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
      {"properties",
       "Properties ...",
       "Properties of image file",
       "document-properties",
       [w] { w->PropertiesCommand(); },
       {}},
      {"exit", "Exit", "", "application-exit", [w] { w->close(); }, QKeySequence::Quit},
      {"makefromcd",
       "Make ISO from CDROM",
       "Make CD image file from CDROM.",
       "drive-optical|media-optical",
       [w] { RunMakeFromCd(w); },
       {}},
      {"burn",
       "Burn CD with ISO ...",
       "Burn CD with ISO ...",
       "media-optical-burn|media-record|media-optical",
       [w] { RunBurnDialog(w); },
       {}},
      {"iso2bin",
       "ISO to BIN ...",
       "Convert ISO file format to BIN",
       "",
       [w] { w->ConvertCommand(kIsoToBin); },
       {}},
      {"bin2iso",
       "BIN to ISO ...",
       "Convert BIN file format to ISO.",
       "",
       [w] { w->ConvertCommand(kBinToIso); },
       {}},
      {"any2iso",
       "Any format to ISO ...",
       "Convert any format to ISO",
       "",
       [w] { w->ConvertCommand(kAnyToIso); },
       {}},
      {"any2bin",
       "Any format to BIN ...",
       "Convert any format to bin",
       "",
       [w] { w->ConvertCommand(kAnyToBin); },
       {}},
      {"bootload",
       "Load Boot Image ...",
       "Load boot image ...",
       "document-import|insert-object",
       [w] { w->LoadBootCommand(); },
       {}},
      {"bootsave",
       "Save Boot Image ...",
       "Save Boot Information",
       "document-export|document-save",
       [w] { w->SaveBootCommand(); },
       {}},
      {"bootclear",
       "Clear Boot Image",
       "Clear boot information",
       "edit-clear",
       [w] { w->ClearBootCommand(); },
       {}},
      {"companion",
       "Dravo ISO Maker User Guide",
       "",
       "help-contents",
       [] { OpenHelpPage(QStringLiteral("guide")); },
       {}},
      {"floppy",
       "Make boot image from floppy disk ...",
       // The two dots are the caption as the program has always written it.
       "Make boot image file from floppy disk..",
       "media-floppy",
       [w] { w->FloppyCommand(); },
       {}},
      {"help", "Help", "", "help-contents", [] { OpenHelpPage(QString()); },
       QKeySequence::HelpContents},
      {"support",
       "Product Support",
       "",
       "mail-send",
       [] { Ui().OpenWithDesktop(QString::fromLatin1(kSupportMail)); },
       {}},
      {"home",
       "DravoISO Home Page",
       "",
       "go-home",
       [] { Ui().OpenWithDesktop(QString::fromLatin1(kHomePage)); },
       {}},
      {"about", "About", "", "help-about", [w] { ShowAboutBox(w); }, {}},
      {"addfiles", "Add Files ...", "Add Files", "list-add", [w] { w->AddFilesCommand(); }, {}},
      {"adddir",
       "Add directory ...",
       "Add directory",
       "folder-add|folder-new",
       [w] { w->AddDirectoryCommand(); },
       {}},
      {"newfolder", "New Folder", "New folder", "folder-new", [w] { w->NewFolderCommand(); },
       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
      {"delete",
       "Delete",
       "Delete the current selected files",
       "edit-delete",
       [w] { w->DeleteSelectedListItems(); },
       {}},
      {"rename",
       "Rename",
       "Rename",
       "edit-rename|document-edit|accessories-text-editor",
       [w] { w->RenameListCommand(); },
       {}},
      {"selectall", "Select All", "", "edit-select-all", [w] { w->SelectAllCommand(); }, {}},
      {"up", "Up one level", "Up one level", "go-up", [w] { w->UpOneLevelCommand(); },
       QKeySequence(Qt::ALT | Qt::Key_Up)},
      {"view", "View", "", "document-preview|document-open", [w] { w->ViewCommand(); }, {}},
      {"viewtext",
       "View with Text Editor",
       "",
       "accessories-text-editor",
       [w] { w->ViewWithEditorCommand(); },
       {}},
      {"extract",
       "Extract ...",
       "Extract ...",
       "archive-extract|folder-download",
       [w] { w->ExtractFromListCommand(); },
       {}},
      {"treeextract",
       "Extract ...",
       "",
       "archive-extract|folder-download",
       [w] { w->ExtractFromTreeCommand(); },
       {}},
      {"treerename",
       "Rename",
       "",
       "edit-rename|document-edit|accessories-text-editor",
       [w] { w->RenameTreeCommand(); },
       {}},
      {"treedelete", "Delete", "", "edit-delete", [w] { w->DeleteSelectedTreeNode(); }, {}},
      {"search",
       "Search ...",
       "Search files or directories in CD image file",
       "system-search|edit-find",
       [w] { w->SearchListCommand(); },
       {}},
      {"treesearch",
       "Search ...",
       "Search files or directories in CD image file",
       "system-search|edit-find",
       [w] { w->SearchTreeCommand(); },
       {}},
      {"treeproperties",
       "Properties",
       "",
       "document-properties",
       [w] { w->PropertiesCommand(); },
       {}},
  };
  for (const Def& d : defs) {
    // The window owns each action, so actions live as long as the window; the plain caption set
    // here is replaced further down by the caption with its access key.
    auto* a = new QAction(QString::fromLatin1(d.caption), window_);
    a->setObjectName(QString::fromLatin1(d.name));
    a->setStatusTip(QString::fromLatin1(d.hint));
    // The tooltip falls back to the caption when the hint is empty: "exit" has hint "" and so gets
    // the tooltip "Exit", while "new" shows "Create new image file".
    a->setToolTip(QString::fromLatin1(*d.hint ? d.hint : d.caption));
    // Alternatives separated by "|": themes differ in what they carry.
    for (const QString& name : QString::fromLatin1(d.icon).split(QLatin1Char('|'))) {
      // Names are tried left to right and the first one the theme resolves wins. For "makefromcd",
      // "drive-optical" is used if found, else "media-optical"; if none resolves, the action has
      // no icon.
      const QIcon icon = ThemeIcon(name);
      if (icon.isNull()) continue;
      a->setIcon(icon);
      break;
    }
    // Rows written with {} have an empty key and get no shortcut.
    if (!d.key.isEmpty()) a->setShortcut(d.key);
    // The function is copied into the connection so it outlives the table. The window is the
    // connection's context, so the connection ends when the window is destroyed.
    auto run = d.run;
    QObject::connect(a, &QAction::triggered, window_, [run] { run(); });
    // A repeated name would replace the earlier action in the hash, so names must be unique.
    actions_.insert(a->objectName(), a);
  }
  // Menu captions with their access keys (unique within each menu).
  const std::pair<const char*, const char*> access_keys[] = {
      {"new", "&New"},
      {"open", "&Open ..."},
      {"save", "&Save"},
      {"saveas", "Save &As ..."},
      {"properties", "&Properties ..."},
      {"exit", "E&xit"},
      {"makefromcd", "&Make ISO from CDROM"},
      {"burn", "Bu&rn CD with ISO ..."},
      {"iso2bin", "&ISO to BIN ..."},
      {"bin2iso", "&BIN to ISO ..."},
      {"any2iso", "Any format to IS&O ..."},
      {"any2bin", "Any format to BI&N ..."},
      {"bootload", "&Load Boot Image ..."},
      {"bootsave", "&Save Boot Image ..."},
      {"bootclear", "&Clear Boot Image"},
      {"companion", "Dravo ISO Maker &User Guide"},
      {"floppy", "Make boot image from &floppy disk ..."},
      {"help", "&Help"},
      {"support", "Product &Support"},
      {"home", "DravoISO Home &Page"},
      {"about", "&About"},
      {"addfiles", "Add &Files ..."},
      {"adddir", "Add di&rectory ..."},
      {"extract", "E&xtract ..."},
      {"view", "&View"},
      {"viewtext", "View with &Text Editor"},
      {"rename", "Re&name"},
      {"delete", "&Delete"},
      {"selectall", "Select &All"},
      {"newfolder", "New F&older"},
      {"treeextract", "E&xtract ..."},
      {"treerename", "Re&name"},
      {"treedelete", "&Delete"},
      {"treeproperties", "&Properties"},
      {"search", "&Search ..."},
      {"treesearch", "&Search ..."},
  };
  // Each name here must be one built above, because the lookup's result is used without a check.
  // Only the text changes, so the tooltips set above keep the plain caption.
  for (const auto& [name, caption] : access_keys)
    actions_.value(QString::fromLatin1(name))->setText(QString::fromLatin1(caption));
  // Saving boot information starts disabled; EnableMenuActions leaves it alone.
  actions_["bootsave"]->setEnabled(false);
}

void WindowActions::AddActions(QWidget* menu_or_bar,
                               std::initializer_list<const char*> names) const {
  for (const char* n : names) {
    // Only the first character is tested, so any name that starts with "-" is a separator. Each
    // separator is a new action owned by the menu or bar it goes into.
    if (*n == '-') {
      auto* separator = new QAction(menu_or_bar);
      separator->setSeparator(true);
      menu_or_bar->addAction(separator);
    } else {
      // The same action object can sit in several menus and bars, so enabling or checking it shows
      // in all of them at once.
      menu_or_bar->addAction(actions_.value(QString::fromLatin1(n)));
    }
  }
}

void WindowActions::BuildMenus() {
  MainWindow* w = window_;
  auto add = [this](QWidget* m, std::initializer_list<const char*> names) { AddActions(m, names); };
  QMenu* file = window_->menuBar()->addMenu(QStringLiteral("&File"));
  add(file, {"new", "open", "save", "saveas", "-"});
  // The Reopen submenu sits between the first separator and Properties. It is created empty and
  // handed out through reopen_menu().
  reopen_menu_ = file->addMenu(QStringLiteral("&Reopen"));
  add(file, {"properties", "-", "exit"});
  QMenu* tools = window_->menuBar()->addMenu(QStringLiteral("&Tools"));
  add(tools, {"makefromcd", "burn", "-", "iso2bin", "bin2iso", "any2iso", "any2bin", "-",
              "bootload", "bootsave", "bootclear", "-", "companion", "-", "floppy"});
  QMenu* view = window_->menuBar()->addMenu(QStringLiteral("&View"));
  // These two actions are built here rather than in the constructor, so BuildToolbar must run
  // after this. Both start checked, to match the toolbar and pane being shown.
  auto* toolbar = new QAction(QStringLiteral("&Toolbar"), window_);
  toolbar->setObjectName(QStringLiteral("toolbar"));
  toolbar->setCheckable(true);
  toolbar->setChecked(true);
  actions_.insert(toolbar->objectName(), toolbar);
  view->addAction(toolbar);
  auto* explorer = new QAction(QStringLiteral("Windows &Explorer"), window_);
  explorer->setObjectName(QStringLiteral("explorer"));
  explorer->setCheckable(true);
  explorer->setChecked(true);
  explorer->setStatusTip(QStringLiteral("Show or hide Windows Explorer"));
  explorer->setToolTip(QStringLiteral("Show or hide Windows Explorer"));
  // Falls back to the "folder" icon when the theme has no "system-file-manager".
  explorer->setIcon(ThemeIcon(QStringLiteral("system-file-manager")).isNull()
                        ? ThemeIcon(QStringLiteral("folder"))
                        : ThemeIcon(QStringLiteral("system-file-manager")));
  // The menu shows its check mark (an icon would take the mark's place);
  // the toolbar button keeps the icon.
  explorer->setIconVisibleInMenu(false);
  actions_.insert(explorer->objectName(), explorer);
  view->addAction(explorer);
  QMenu* about = window_->menuBar()->addMenu(QStringLiteral("&About"));
  add(about, {"help", "-", "support", "home", "-", "about"});

  // The two context menus belong to the window but not to the menu bar; list_menu() and
  // tree_menu() hand them out for popping up.
  list_menu_ = new QMenu(window_);
  add(list_menu_, {"addfiles", "adddir", "search", "-", "extract", "-", "view", "viewtext", "-",
                   "rename", "delete", "-", "selectall", "newfolder"});
  tree_menu_ = new QMenu(window_);
  add(tree_menu_,
      {"treeextract", "-", "treesearch", "-", "treerename", "treedelete", "-", "treeproperties"});
  // Each time a menu is about to open, the window first refreshes which of its entries are
  // enabled.
  QObject::connect(list_menu_, &QMenu::aboutToShow, w, [w] { w->UpdateListMenu(); });
  QObject::connect(tree_menu_, &QMenu::aboutToShow, w, [w] { w->UpdateTreeMenu(); });
  // The menus share their actions with the list toolbar, whose buttons are
  // never greyed: the menus' enable rules last only while they are open.
  QObject::connect(list_menu_, &QMenu::aboutToHide, w, [w] { w->EnableMenuActions(); });
  QObject::connect(tree_menu_, &QMenu::aboutToHide, w, [w] { w->EnableMenuActions(); });
}

void WindowActions::BuildToolbar(QWidget* size_box, QWidget* explorer) {
  QToolBar* main_toolbar = window_->addToolBar(QStringLiteral("Main"));
  // QMainWindow's saved state identifies toolbars by object name.
  main_toolbar->setObjectName(QStringLiteral("ISOToolBar"));
  main_toolbar->setMovable(false);
  main_toolbar->setIconSize(QSize(22, 22));
  // "explorer" comes from BuildMenus, so this must run after it; size_box goes after the last
  // separator.
  AddActions(main_toolbar, {"new", "open", "-", "save", "saveas", "-", "properties", "-", "burn",
                            "makefromcd", "floppy", "-", "explorer", "-"});
  main_toolbar->addWidget(size_box);
  QAction* toolbar = actions_.value(QStringLiteral("toolbar"));
  // These two connections keep the Toolbar check mark and the bar's visibility in step both ways.
  // setChecked on an unchanged state emits no toggled, so they do not loop.
  QObject::connect(toolbar, &QAction::toggled, main_toolbar, &QToolBar::setVisible);
  QObject::connect(main_toolbar, &QToolBar::visibilityChanged, toolbar, &QAction::setChecked);
  // The pane and its splitter handle go together; menu and button follow.
  QObject::connect(actions_.value(QStringLiteral("explorer")), &QAction::toggled, window_,
                   [explorer](bool shown) { explorer->setVisible(shown); });
}

void WindowActions::UpdateListMenu(const DravoISONodeObject* e) {
  // All five actions are greyed first and then enabled case by case. With no selection, only
  // Search is enabled. A selected file enables View, View with Text Editor, Rename and Delete. A
  // selected folder enables View, Rename, Delete and Search, and leaves the text editor greyed.
  for (const char* n : {"view", "viewtext", "rename", "delete", "search"})
    actions_.value(QString::fromLatin1(n))->setEnabled(false);
  if (!e) {
    actions_.value(QStringLiteral("search"))->setEnabled(true);
    return;
  }
  for (const char* n : {"view", "rename", "delete"})
    actions_.value(QString::fromLatin1(n))->setEnabled(true);
  actions_.value(QString::fromLatin1(e->IsDirectory() ? "search" : "viewtext"))->setEnabled(true);
}

void WindowActions::EnableMenuActions() {
  // Re-enables the six actions the two context menus can grey, so the shared toolbar buttons work
  // again once a menu has closed.
  for (const char* n : {"view", "viewtext", "rename", "delete", "treedelete", "search"})
    actions_.value(QString::fromLatin1(n))->setEnabled(true);
}

void WindowActions::UpdateTreeMenu(const DravoISONodeTree* dir) {
  // Delete is enabled only for a given folder that has a parent, so the root is never deletable.
  actions_.value(QStringLiteral("treedelete"))->setEnabled(dir && dir->parent());
}

}  // namespace dravo::ui
