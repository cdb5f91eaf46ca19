#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/temp_folder.h"
#include "engine/volume_properties.h"
#include "tree/directory.h"
#include "ui/convert_dialogs.h"
#include "ui/extract_dialogs.h"
#include "ui/image_views.h"
#include "ui/properties_dialog.h"
#include "ui/save_dialog.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

constexpr int kGaugeMaximum = 360000;  // blocks of an 80-minute CD
constexpr int kEntryRole = Qt::UserRole + 1;
const QString kTitle = QStringLiteral("Dravo ISO Maker");
// The project's own addresses (also named on the help page).
constexpr char kHomePage[] = "https://dravoiso.org/";
constexpr char kSupportMail[] = "mailto:support@dravoiso.org?subject=DravoISO%20Product%20Support";

QString FromStd(const std::string& s) {
  return QString::fromStdString(s);
}

// The boot indicator's two pictures.
QPixmap BootPicture(bool bootable) {
  QPixmap p(94, 22);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = bootable ? QColor(0x2E, 0x8B, 0x57) : QColor(0x99, 0x99, 0x99);
  painter.setPen(color);
  painter.setBrush(bootable ? QColor(0xE3, 0xF4, 0xEA) : QColor(0xF2, 0xF2, 0xF2));
  painter.drawRoundedRect(QRectF(0.5, 0.5, 93, 21), 4, 4);
  painter.drawText(p.rect(), Qt::AlignCenter,
                   bootable ? QStringLiteral("Bootable") : QStringLiteral("No boot image"));
  return p;
}

// A directory's tree label: its name, the root's (the volume label)
// without its trailing blanks.
QString TreeLabel(const DravoISONodeTree* dir) {
  QString label = FromStd(dir->name());
  if (!dir->parent())
    while (label.endsWith(QLatin1Char(' '))) label.chop(1);
  return label;
}

// An in-place editor shows on the view's viewport (closed ones are hidden
// until they go).
bool InPlaceEditorOpen(const QAbstractItemView* view) {
  for (const QLineEdit* e : view->viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
    if (e->isVisible()) return true;
  return false;
}

DravoISONodeTree* AsDirectory(DravoISONodeObject* e) {
  return e && e->IsDirectory() ? static_cast<DravoISONodeTree*>(e) : nullptr;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(kTitle);
  // Wider than the classic 697 x 557: the four list columns need their
  // room with the larger fonts of this desktop.
  resize(800, 557);
  image_ = std::make_unique<DravoISOControl>();
  image_->NewImage();
  BuildActions();
  BuildMenus();
  BuildViews();
  BuildToolbars();
  connect(&refresh_timer_, &QTimer::timeout, this, [this] { UpdateSizeDisplay(); });
  refresh_timer_.start(500);
}

MainWindow::~MainWindow() {
  DetachViews();
  SaveRecentList();
  if (!private_temp_dir_.empty()) DeleteFolderTree(private_temp_dir_);
  // Freed here, not on a detached thread: the process may be ending.
  image_.reset();
}

QAction* MainWindow::action(const QString& name) const {
  return actions_.value(name);
}

void MainWindow::BuildActions() {
  struct Def {
    const char* name;
    const char* caption;
    const char* hint;
    const char* icon;
    std::function<void()> run;
    QKeySequence key;
  };
  const Def defs[] = {
      {"new", "New", "Create new image file", "document-new", [this] { NewImageCommand(); },
       QKeySequence::New},
      {"open", "Open ...", "Open image file.", "document-open", [this] { OpenCommand(); },
       QKeySequence::Open},
      {"save", "Save", "Save the current image file.", "document-save", [this] { SaveCommand(); },
       QKeySequence::Save},
      {"saveas", "Save As ...", "Save as", "document-save-as", [this] { SaveAsCommand(); },
       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
      {"properties",
       "Properties ...",
       "Properties of image file",
       "document-properties",
       [this] { PropertiesCommand(); },
       {}},
      {"exit", "Exit", "", "application-exit", [this] { close(); }, QKeySequence::Quit},
      {"iso2bin",
       "ISO to BIN ...",
       "Convert ISO file format to BIN",
       "",
       [this] { ConvertCommand(kIsoToBin); },
       {}},
      {"bin2iso",
       "BIN to ISO ...",
       "Convert BIN file format to ISO.",
       "",
       [this] { ConvertCommand(kBinToIso); },
       {}},
      {"any2iso",
       "Any format to ISO ...",
       "Convert any format to ISO",
       "",
       [this] { ConvertCommand(kAnyToIso); },
       {}},
      {"any2bin",
       "Any format to BIN ...",
       "Convert any format to bin",
       "",
       [this] { ConvertCommand(kAnyToBin); },
       {}},
      {"bootload",
       "Load Boot Image ...",
       "Load boot image ...",
       "document-import|insert-object",
       [this] { LoadBootCommand(); },
       {}},
      {"bootsave",
       "Save Boot Image ...",
       "Save Boot Information",
       "document-export|document-save",
       [this] { SaveBootCommand(); },
       {}},
      {"bootclear",
       "Clear Boot Image",
       "Clear boot information",
       "edit-clear",
       [this] { ClearBootCommand(); },
       {}},
      {"companion",
       "Dravo ISO Maker User Guide",
       "",
       "help-contents",
       [this] { OpenHelp(QStringLiteral("guide")); },
       {}},
      {"floppy",
       "Make boot image from floppy disk ...",
       "Make boot image file from floppy disk..",
       "media-floppy",
       [this] { FloppyCommand(); },
       {}},
      {"help", "Help", "", "help-contents", [this] { OpenHelp(QString()); },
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
      {"about", "About", "", "help-about", [this] { AboutCommand(); }, {}},
      {"addfiles", "Add Files ...", "Add Files", "list-add", [this] { AddFilesCommand(); }, {}},
      {"adddir",
       "Add directory ...",
       "Add directory",
       "folder-add|folder-new",
       [this] { AddDirectoryCommand(); },
       {}},
      {"newfolder", "New Folder", "New folder", "folder-new", [this] { NewFolderCommand(); },
       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
      {"delete",
       "Delete",
       "Delete the current selected files",
       "edit-delete",
       [this] { DeleteSelectedListItems(); },
       {}},
      {"rename",
       "Rename",
       "Rename",
       "edit-rename|document-edit|accessories-text-editor",
       [this] { RenameListCommand(); },
       {}},
      {"selectall", "Select All", "", "edit-select-all", [this] { SelectAllCommand(); }, {}},
      {"up", "Up one level", "Up one level", "go-up", [this] { UpOneLevelCommand(); },
       QKeySequence(Qt::ALT | Qt::Key_Up)},
      {"view", "View", "", "document-preview|document-open", [this] { ViewCommand(); }, {}},
      {"viewtext",
       "View with Text Editor",
       "",
       "accessories-text-editor",
       [this] { ViewWithEditorCommand(); },
       {}},
      {"extract",
       "Extract ...",
       "Extract ...",
       "archive-extract|folder-download",
       [this] { ExtractFromListCommand(); },
       {}},
      {"treeextract",
       "Extract ...",
       "",
       "archive-extract|folder-download",
       [this] { ExtractFromTreeCommand(); },
       {}},
      {"treerename",
       "Rename",
       "",
       "edit-rename|document-edit|accessories-text-editor",
       [this] { RenameTreeCommand(); },
       {}},
      {"treedelete", "Delete", "", "edit-delete", [this] { DeleteSelectedTreeNode(); }, {}},
      {"treeproperties",
       "Properties",
       "",
       "document-properties",
       [this] { PropertiesCommand(); },
       {}},
  };
  for (const Def& d : defs) {
    auto* a = new QAction(QString::fromLatin1(d.caption), this);
    a->setObjectName(QString::fromLatin1(d.name));
    a->setStatusTip(QString::fromLatin1(d.hint));
    a->setToolTip(QString::fromLatin1(*d.hint ? d.hint : d.caption));
    // Alternatives separated by "|": themes differ in what they carry.
    for (const QString& name : QString::fromLatin1(d.icon).split(QLatin1Char('|'))) {
      const QIcon icon = ThemeIcon(name);
      if (icon.isNull()) continue;
      a->setIcon(icon);
      break;
    }
    if (!d.key.isEmpty()) a->setShortcut(d.key);
    auto run = d.run;
    connect(a, &QAction::triggered, this, [run] { run(); });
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
  };
  for (const auto& [name, caption] : access_keys)
    actions_.value(QString::fromLatin1(name))->setText(QString::fromLatin1(caption));
  actions_["bootsave"]->setEnabled(false);
}

void MainWindow::AddActions(QWidget* menu_or_bar, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (*n == '-') {
      auto* separator = new QAction(menu_or_bar);
      separator->setSeparator(true);
      menu_or_bar->addAction(separator);
    } else {
      menu_or_bar->addAction(actions_.value(QString::fromLatin1(n)));
    }
  }
}

void MainWindow::BuildMenus() {
  auto add = [this](QWidget* m, std::initializer_list<const char*> names) { AddActions(m, names); };
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  add(file, {"new", "open", "save", "saveas", "-"});
  reopen_menu_ = file->addMenu(QStringLiteral("&Reopen"));
  add(file, {"properties", "-", "exit"});
  QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
  add(tools, {"iso2bin", "bin2iso", "any2iso", "any2bin", "-", "bootload", "bootsave", "bootclear",
              "-", "companion", "-", "floppy"});
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  auto* toolbar = new QAction(QStringLiteral("&Toolbar"), this);
  toolbar->setObjectName(QStringLiteral("toolbar"));
  toolbar->setCheckable(true);
  toolbar->setChecked(true);
  actions_.insert(toolbar->objectName(), toolbar);
  view->addAction(toolbar);
  QMenu* about = menuBar()->addMenu(QStringLiteral("&About"));
  add(about, {"help", "-", "support", "home", "-", "about"});

  list_menu_ = new QMenu(this);
  add(list_menu_, {"addfiles", "adddir", "-", "extract", "-", "view", "viewtext", "-", "rename",
                   "delete", "-", "selectall", "newfolder"});
  tree_menu_ = new QMenu(this);
  add(tree_menu_, {"treeextract", "-", "treerename", "treedelete", "-", "treeproperties"});
  connect(list_menu_, &QMenu::aboutToShow, this, [this] { UpdateListMenu(); });
  connect(tree_menu_, &QMenu::aboutToShow, this, [this] { UpdateTreeMenu(); });
  // The menus share their actions with the list toolbar, whose buttons are
  // never greyed: the menus' enable rules last only while they are open.
  connect(list_menu_, &QMenu::aboutToHide, this, [this] { EnableMenuActions(); });
  connect(tree_menu_, &QMenu::aboutToHide, this, [this] { EnableMenuActions(); });
}

void MainWindow::BuildToolbars() {
  main_toolbar_ = addToolBar(QStringLiteral("Main"));
  main_toolbar_->setObjectName(QStringLiteral("ISOToolBar"));
  main_toolbar_->setMovable(false);
  main_toolbar_->setIconSize(QSize(22, 22));
  AddActions(main_toolbar_,
             {"new", "open", "-", "save", "saveas", "-", "properties", "-", "floppy", "-"});
  size_label_ = new QLabel(QStringLiteral("Total Size: 0M"));
  size_label_->setMinimumWidth(89);
  size_gauge_ = new QProgressBar;
  size_gauge_->setRange(0, kGaugeMaximum);
  size_gauge_->setTextVisible(false);
  // The gauge gives way first on a narrow window, so that the size stays.
  size_gauge_->setMinimumWidth(1);
  size_gauge_->setMaximumHeight(16);
  size_gauge_->setStyleSheet(
      QStringLiteral("QProgressBar { border: 1px solid #9a9a9a; background: white; }"
                     "QProgressBar::chunk { background: #57A5FB; }"));
  auto* size_box = new QWidget;
  auto* row = new QHBoxLayout(size_box);
  row->setContentsMargins(4, 0, 4, 0);
  row->addWidget(size_label_);
  row->addWidget(size_gauge_, 1);
  // Then the fixed note is cut; the total size itself keeps its room.
  auto* note = new QLabel(QStringLiteral("Max. 700M (10G for DVD)"));
  note->setMinimumWidth(1);
  row->addWidget(note);
  size_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  main_toolbar_->addWidget(size_box);
  QAction* toolbar = actions_.value(QStringLiteral("toolbar"));
  connect(toolbar, &QAction::toggled, main_toolbar_, &QToolBar::setVisible);
  connect(main_toolbar_, &QToolBar::visibilityChanged, toolbar, &QAction::setChecked);
}

void MainWindow::BuildViews() {
  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("ISOTreeView"));
  tree_->setHeaderHidden(true);
  tree_->setIndentation(19);
  tree_->setRootIsDecorated(false);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->installEventFilter(this);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (!tree_updating_ && item)
      ShowDirectory(static_cast<DravoISONodeTree*>(item->data(0, kEntryRole).value<void*>()));
  });
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
    if (!tree_updating_ && item) RenameTreeEntry(item, item->text(0));
  });
  auto* tree_names = new NameEditDelegate(tree_);
  tree_names->on_commit = [this](const QModelIndex& index, const QString& text) {
    if (QTreeWidgetItem* item = tree_->itemFromIndex(index)) RenameTreeEntry(item, text);
  };
  tree_->setItemDelegate(tree_names);
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (QTreeWidgetItem* item = tree_->itemAt(at)) tree_->setCurrentItem(item);
    tree_menu_->popup(tree_->viewport()->mapToGlobal(at));
  });

  model_ = new ImageListModel(this);
  model_->on_rename = [this](DravoISONodeObject* e, const QString& name) {
    return RenameListEntry(e, name);
  };
  list_ = new QTableView;
  list_->setObjectName(QStringLiteral("ISOListView"));
  list_->setModel(model_);
  list_->setItemDelegateForColumn(ImageListModel::kName, new NameEditDelegate(list_));
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::EditKeyPressed);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->horizontalHeader()->setHighlightSections(false);
  list_->horizontalHeader()->setSortIndicatorShown(true);
  list_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  list_->horizontalHeader()->setSectionsClickable(true);
  list_->horizontalHeader()->setStretchLastSection(true);
  const int widths[] = {145, 115, 135, 150};
  for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, widths[c]);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->installEventFilter(this);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    model_->ClickColumn(column);
    list_->horizontalHeader()->setSortIndicator(
        model_->sort_column(), model_->ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
  connect(list_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { ListActivated(index); });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateSelectionSummary(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { UpdateSelectionSummary(); });
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { list_menu_->popup(list_->viewport()->mapToGlobal(at)); });

  // Tree and list, each under its own toolbar.
  auto* left = new QWidget;
  auto* left_layout = new QVBoxLayout(left);
  left_layout->setContentsMargins(0, 0, 0, 0);
  left_layout->setSpacing(0);
  auto* tree_bar = new QToolBar;
  tree_bar->setObjectName(QStringLiteral("ToolBar3"));
  tree_bar->setIconSize(QSize(16, 16));
  tree_bar->addAction(actions_.value(QStringLiteral("bootload")));
  tree_bar->addAction(actions_.value(QStringLiteral("bootclear")));
  tree_bar->addSeparator();
  tree_bar->addAction(actions_.value(QStringLiteral("bootsave")));
  boot_indicator_ = new QLabel;
  boot_indicator_->setObjectName(QStringLiteral("BootImager"));
  tree_bar->addWidget(boot_indicator_);
  left_layout->addWidget(tree_bar);
  left_layout->addWidget(tree_);

  auto* right = new QWidget;
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->setSpacing(0);
  auto* list_bar = new QToolBar;
  list_bar->setObjectName(QStringLiteral("ToolBar2"));
  list_bar->setIconSize(QSize(16, 16));
  AddActions(list_bar, {"up", "-", "addfiles", "adddir", "-", "newfolder", "delete", "-", "rename",
                        "extract"});
  right_layout->addWidget(list_bar);
  right_layout->addWidget(list_);

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(left);
  splitter->addWidget(right);
  splitter->setHandleWidth(3);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({225, 575});
  setCentralWidget(splitter);

  selection_panel_ = new QLabel;
  directory_panel_ = new QLabel;
  // Two sunken panels, told apart as the classic status bar shows them.
  for (QLabel* panel : {selection_panel_, directory_panel_}) {
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    panel->setContentsMargins(4, 0, 4, 0);
  }
  selection_panel_->setMinimumWidth(150);
  directory_panel_->setMinimumWidth(50);
  statusBar()->addPermanentWidget(selection_panel_);
  statusBar()->addPermanentWidget(directory_panel_);
  SetBootIndicator(false);
}

void MainWindow::Start(const QStringList& arguments) {
  private_temp_dir_ = MakeTempFolder();
  RebuildImageTree();
  UpdateSizeDisplay();
  ReopenFromSettings();
  setWindowTitle(kTitle + QStringLiteral(" - New image file"));
  // The shell has removed the quotes: the arguments joined with one blank
  // are the path, blanks inside it included.
  if (!arguments.isEmpty()) OpenImagePath(arguments.join(QLatin1Char(' ')), true);
}

// --- the open image ---------------------------------------------------

void MainWindow::DetachViews() {
  // The views hold pointers into the image: they let go before it goes.
  model_->ShowDirectory(nullptr);
  tree_updating_ = true;
  tree_->clear();
  tree_items_.clear();
  tree_updating_ = false;
}

void MainWindow::InstallImage(std::unique_ptr<DravoISOControl> image) {
  DetachViews();
  if (image_) DravoISOControl::DestroyInBackground(std::move(image_));
  image_ = std::move(image);
  setWindowTitle(image_->image_path.empty()
                     ? kTitle + QStringLiteral(" - New image file")
                     : kTitle + QStringLiteral(" - ") + FromStd(image_->image_path));
  SetBootIndicator(image_->HasBootImage());
  modified_shown_ = false;
  RebuildImageTree();
  UpdateSizeDisplay();
}

void MainWindow::UpdateSizeDisplay() {
  const uint64_t sectors = image_->total_sectors.load();
  const uint64_t mib = sectors * DravoISOControl::kSectorSize / 1048576;
  size_label_->setText(QStringLiteral("Total Size: %1M").arg(mib));
  size_gauge_->setValue(static_cast<int>(std::min<uint64_t>(sectors, kGaugeMaximum)));
  if (!modified_shown_ && image_->modified) {
    modified_shown_ = true;
    setWindowTitle(windowTitle() + QLatin1Char('*'));
  }
}

QString MainWindow::size_text() const {
  return size_label_->text();
}

void MainWindow::SetBootIndicator(bool bootable) {
  boot_shown_ = bootable;
  boot_indicator_->setPixmap(BootPicture(bootable));
  boot_indicator_->setToolTip(bootable ? QStringLiteral("Bootable")
                                       : QStringLiteral("No boot image"));
  actions_.value(QStringLiteral("bootsave"))->setEnabled(bootable);
}

bool MainWindow::OpenImagePath(const QString& given, bool add_to_recent) {
  // Absolute, so that the recent list and the caption still name the file
  // when the program runs from another folder.
  const QString path = given.isEmpty() ? given : QFileInfo(given).absoluteFilePath();
  auto image = std::make_unique<DravoISOControl>();
  const int rc = image->OpenImage(path.toStdString());
  if (rc != 0) {
    DravoISOControl::DestroyInBackground(std::move(image));
    ShowError(rc);
    return false;
  }
  if (add_to_recent) AddRecentFile(path);
  InstallImage(std::move(image));
  return true;
}

void MainWindow::ShowError(int code) {
  Ui().Message(this, FromStd(ErrorText(code)), QStringLiteral("ERROR"));
}

// --- views ------------------------------------------------------------

void MainWindow::RebuildImageTree() {
  tree_updating_ = true;
  tree_->clear();
  tree_items_.clear();
  tree_updating_ = false;
  DravoISONodeTree* root = image_->root.get();
  if (!root) {
    ShowDirectory(nullptr);
    return;
  }
  tree_updating_ = true;
  auto* node = new QTreeWidgetItem;
  node->setText(0, TreeLabel(root));
  node->setIcon(0, DiscIcon());
  node->setData(0, kEntryRole, QVariant::fromValue<void*>(root));
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  tree_->addTopLevelItem(node);
  tree_items_.insert(root, node);
  AddTreeBranch(node, root);
  tree_updating_ = false;
  tree_->setCurrentItem(node);
  node->setExpanded(true);
  ShowDirectory(root);
}

QTreeWidgetItem* MainWindow::AddTreeNode(QTreeWidgetItem* parent, DravoISONodeTree* dir) {
  const bool updating = tree_updating_;
  tree_updating_ = true;
  auto* node = new QTreeWidgetItem(parent);
  node->setText(0, FromStd(dir->name()));
  QIcon icon = FolderIcon();
  icon.addPixmap(OpenFolderIcon().pixmap(16), QIcon::Selected);
  node->setIcon(0, icon);
  node->setData(0, kEntryRole, QVariant::fromValue<void*>(dir));
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  tree_items_.insert(dir, node);
  tree_updating_ = updating;
  return node;
}

void MainWindow::AddTreeBranch(QTreeWidgetItem* node, DravoISONodeTree* dir) {
  // Depth first without recursion: deep trees are allowed.
  std::vector<std::pair<QTreeWidgetItem*, DravoISONodeTree*>> todo{{node, dir}};
  while (!todo.empty()) {
    auto [parent, d] = todo.back();
    todo.pop_back();
    std::vector<std::pair<QTreeWidgetItem*, DravoISONodeTree*>> next;
    for (DravoISONodeObject* c : d->children())
      if (DravoISONodeTree* sub = AsDirectory(c)) next.push_back({AddTreeNode(parent, sub), sub});
    todo.insert(todo.end(), next.rbegin(), next.rend());
  }
}

void MainWindow::RemoveTreeNodes(DravoISONodeObject* entry) {
  QTreeWidgetItem* node = tree_items_.value(entry);
  if (!node) return;
  std::vector<QTreeWidgetItem*> todo{node};
  while (!todo.empty()) {
    QTreeWidgetItem* n = todo.back();
    todo.pop_back();
    tree_items_.remove(static_cast<DravoISONodeObject*>(n->data(0, kEntryRole).value<void*>()));
    for (int i = 0; i < n->childCount(); ++i) todo.push_back(n->child(i));
  }
  delete node;
}

QTreeWidgetItem* MainWindow::TreeItemOf(const DravoISONodeObject* entry) const {
  return tree_items_.value(entry);
}

DravoISONodeTree* MainWindow::current_directory() const {
  return model_->directory();
}

void MainWindow::ShowDirectory(DravoISONodeTree* dir) {
  model_->ShowDirectory(dir);
  UpdateDirectorySummary();
  list_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  UpdateSelectionSummary();
}

void MainWindow::UpdateDirectorySummary() {
  const DravoISONodeTree* dir = current_directory();
  directory_panel_->setText(
      dir ? FilesSummary(static_cast<int>(dir->children().size()), dir->children_bytes())
          : QString());
}

void MainWindow::SelectDirectory(DravoISONodeTree* dir) {
  if (QTreeWidgetItem* node = tree_items_.value(dir)) tree_->setCurrentItem(node);
}

void MainWindow::UpdateSelectionSummary() {
  const QList<DravoISONodeObject*> entries = SelectedListEntries();
  if (entries.isEmpty()) {
    selection_panel_->clear();
    return;
  }
  uint64_t bytes = 0;
  for (const DravoISONodeObject* e : entries) bytes += e->data_length();
  selection_panel_->setText(FilesSummary(static_cast<int>(entries.size()), bytes));
}

QString MainWindow::selection_summary() const {
  return selection_panel_->text();
}
QString MainWindow::directory_summary() const {
  return directory_panel_->text();
}

QList<DravoISONodeObject*> MainWindow::SelectedListEntries() const {
  QList<DravoISONodeObject*> entries;
  if (!list_->selectionModel()) return entries;
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& r : rows)
    if (DravoISONodeObject* e = model_->EntryAt(r.row())) entries.push_back(e);
  return entries;
}

DravoISONodeObject* MainWindow::SelectedListEntry() const {
  const QModelIndex current = list_->currentIndex();
  if (current.isValid() && list_->selectionModel()->isRowSelected(current.row(), QModelIndex()))
    return model_->EntryAt(current.row());
  const QList<DravoISONodeObject*> all = SelectedListEntries();
  return all.isEmpty() ? nullptr : all.front();
}

void MainWindow::ListActivated(const QModelIndex& index) {
  DravoISONodeObject* e = model_->EntryAt(index.row());
  if (!e) return;
  if (DravoISONodeTree* dir = AsDirectory(e))
    SelectDirectory(dir);
  else
    OpenEntryWithDesktop(e, false);
}

void MainWindow::OpenEntryWithDesktop(DravoISONodeObject* entry, bool text_editor) {
  if (!entry || entry->IsDirectory() || private_temp_dir_.empty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int rc = entry->Extract(private_temp_dir_, true, nullptr, nullptr);
  QApplication::restoreOverrideCursor();
  if (rc != 0) return;
  const QString path = FromStd(private_temp_dir_) + QLatin1Char('/') + FromStd(entry->name());
  if (text_editor)
    Ui().OpenInTextEditor(path);
  else
    Ui().OpenWithDesktop(path);
}

bool MainWindow::eventFilter(QObject* object, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(object, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Keys an in-place editor leaves unused (Enter, for one) come up to its
  // view: they belong to the editor, not to the view's commands.
  for (const QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(list_), static_cast<QAbstractItemView*>(tree_)})
    if (object == view && InPlaceEditorOpen(view)) return QMainWindow::eventFilter(object, event);
  const bool menu_key = key->key() == Qt::Key_Menu ||
                        (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
  if (object == list_) {
    const int rows = model_->rowCount();
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (DravoISONodeObject* e = SelectedListEntry())
          ListActivated(model_->index(model_->RowOf(e), 0));
        return true;
      case Qt::Key_Backspace:
        UpOneLevelCommand();
        return true;
      case Qt::Key_Home:
      case Qt::Key_End:
        if (rows > 0) {
          const QModelIndex to = model_->index(key->key() == Qt::Key_Home ? 0 : rows - 1, 0);
          list_->selectionModel()->setCurrentIndex(
              to, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
          list_->scrollTo(to);
        }
        return true;
    }
    if (menu_key) {
      const QRect row = list_->visualRect(list_->currentIndex());
      list_menu_->popup(
          list_->viewport()->mapToGlobal(row.isValid() ? row.bottomLeft() : QPoint(0, 0)));
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      DeleteSelectedListItems();
      return true;
    }
    if (key->key() == Qt::Key_F2) {
      RenameListCommand();
      return true;
    }
    if (key->matches(QKeySequence::SelectAll)) {
      SelectAllCommand();
      return true;
    }
  }
  if (object == tree_) {
    if (menu_key) {
      const QRect node = tree_->visualItemRect(tree_->currentItem());
      tree_menu_->popup(
          tree_->viewport()->mapToGlobal(node.isValid() ? node.bottomLeft() : QPoint(0, 0)));
      return true;
    }
    if (key->key() == Qt::Key_Backspace) {
      UpOneLevelCommand();
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      DeleteSelectedTreeNode();
      return true;
    }
    if (key->key() == Qt::Key_F2) {
      RenameTreeCommand();
      return true;
    }
  }
  return QMainWindow::eventFilter(object, event);
}

void MainWindow::UpdateListMenu() {
  for (const char* n : {"view", "viewtext", "rename", "delete"})
    actions_.value(QString::fromLatin1(n))->setEnabled(false);
  DravoISONodeObject* e = SelectedListEntry();
  if (!e) return;
  for (const char* n : {"view", "rename", "delete"})
    actions_.value(QString::fromLatin1(n))->setEnabled(true);
  if (!e->IsDirectory()) actions_.value(QStringLiteral("viewtext"))->setEnabled(true);
}

void MainWindow::EnableMenuActions() {
  for (const char* n : {"view", "viewtext", "rename", "delete", "treedelete"})
    actions_.value(QString::fromLatin1(n))->setEnabled(true);
}

void MainWindow::UpdateTreeMenu() {
  QTreeWidgetItem* item = tree_->currentItem();
  actions_.value(QStringLiteral("treedelete"))->setEnabled(item && item->parent());
}

// --- renaming -----------------------------------------------------------

bool MainWindow::AcceptableName(const QString& name) {
  if (!name.contains(QLatin1Char('/')) && !name.contains(QChar(0))) return true;
  Ui().Message(this, QStringLiteral("A name can not contain \"/\" or a NUL character!"),
               QStringLiteral("ERROR"));
  return false;
}

bool MainWindow::RenameListEntry(DravoISONodeObject* entry, const QString& name) {
  // Only typed names come here (NameEditDelegate): the same name typed
  // again is refused like any other name the directory holds.
  DravoISONodeTree* dir = current_directory();
  if (!dir) return false;
  if (name.isEmpty()) {
    Ui().Message(this, QStringLiteral("Name can not empty!"), QStringLiteral("ERROR"));
    return false;
  }
  if (!AcceptableName(name)) return false;
  const std::string utf8 = name.toStdString();
  if (dir->HasChild(utf8.c_str())) {
    Ui().Message(this, QStringLiteral("%1 has already been existed!").arg(name),
                 QStringLiteral("ERROR"));
    return false;
  }
  const int rc = entry->Rename(utf8.c_str());
  if (rc != 0) {
    ShowError(rc);
    return false;
  }
  if (QTreeWidgetItem* node = tree_items_.value(entry)) {
    tree_updating_ = true;
    node->setText(0, FromStd(entry->name()));
    tree_updating_ = false;
  }
  UpdateSizeDisplay();
  return true;
}

void MainWindow::RenameTreeEntry(QTreeWidgetItem* item, QString text) {
  auto* dir = static_cast<DravoISONodeTree*>(item->data(0, kEntryRole).value<void*>());
  if (!dir) return;
  // Whatever happens, the node ends up showing what the entry holds.
  auto show_entry = [&] {
    tree_updating_ = true;
    item->setText(0, TreeLabel(dir));
    tree_updating_ = false;
  };
  if (text.size() >= 16) text = text.left(14);
  if (!AcceptableName(text)) {
    show_entry();
    return;
  }
  const std::string utf8 = text.toStdString();
  DravoISONodeTree* parent = dir->parent();
  if (parent && parent->HasChild(utf8.c_str())) {
    Ui().Message(this, QStringLiteral("%1 has already been existed!").arg(text),
                 QStringLiteral("ERROR"));
    show_entry();
    return;
  }
  const int rc = dir->Rename(utf8.c_str());
  show_entry();
  if (rc != 0) {
    ShowError(rc);
    return;
  }
  if (parent && parent == current_directory()) model_->Refresh();
  if (!parent) image_->volume_label = utf8;
  UpdateSizeDisplay();
}

void MainWindow::RenameListCommand() {
  const QModelIndex current = list_->currentIndex();
  if (!current.isValid() || !SelectedListEntry()) return;
  list_->edit(model_->index(current.row(), ImageListModel::kName));
}

void MainWindow::RenameTreeCommand() {
  if (QTreeWidgetItem* item = tree_->currentItem()) tree_->editItem(item, 0);
}

void MainWindow::SelectAllCommand() {
  list_->selectAll();
}

void MainWindow::UpOneLevelCommand() {
  DravoISONodeTree* dir = current_directory();
  if (dir && dir->parent()) SelectDirectory(dir->parent());
}

void MainWindow::ViewCommand() {
  DravoISONodeObject* e = SelectedListEntry();
  if (!e) return;
  if (DravoISONodeTree* dir = AsDirectory(e))
    SelectDirectory(dir);
  else
    OpenEntryWithDesktop(e, false);
}

void MainWindow::ViewWithEditorCommand() {
  OpenEntryWithDesktop(SelectedListEntry(), true);
}

// --- adding, new folder, deleting ------------------------------------------

void MainWindow::AddDiskPaths(DravoISONodeTree* dir, const QStringList& paths) {
  if (!dir) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QString stop;  // the message that ended the batch
  for (const QString& path : paths) {
    QString name = path;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const std::string utf8 = name.toStdString();
    if (dir->HasChild(utf8.c_str())) {
      stop = QStringLiteral("%1 has already been existed!").arg(name);
      break;
    }
    DravoISONodeObject* added = nullptr;
    const int rc = dir->AddPath(path.toStdString(), &added);
    if (rc != 0) {
      stop = FromStd(ErrorText(rc));
      break;
    }
    if (DravoISONodeTree* sub = AsDirectory(added))
      if (QTreeWidgetItem* node = tree_items_.value(dir))
        AddTreeBranch(AddTreeNode(node, sub), sub);
  }
  if (!paths.isEmpty() && dir == current_directory()) {
    model_->Refresh();
    UpdateDirectorySummary();
  }
  UpdateSizeDisplay();
  QApplication::restoreOverrideCursor();
  if (!stop.isEmpty()) Ui().Message(this, stop, QStringLiteral("ERROR"));
}

void MainWindow::AddFilesCommand() {
  DravoISONodeTree* dir = current_directory();
  if (!dir) return;
  const QStringList files =
      Ui().OpenFiles(this, {QString(), QStringLiteral("All Files(*.*)|*.*"), QString()});
  AddDiskPaths(dir, files);
}

void MainWindow::AddDirectoryCommand() {
  DravoISONodeTree* dir = current_directory();
  if (!dir) return;
  const QString folder = Ui().ChooseFolder(this, QStringLiteral("Please choose folder"));
  if (folder.isEmpty()) return;
  AddDiskPaths(dir, {folder});
  model_->Refresh();
  UpdateSizeDisplay();
}

void MainWindow::NewFolderCommand() {
  DravoISONodeTree* dir = current_directory();
  if (!dir) return;
  DravoISONodeObject* created = nullptr;
  if (dir->NewFolder(&created) != 0 || !created) return;
  if (QTreeWidgetItem* node = tree_items_.value(dir))
    AddTreeNode(node, static_cast<DravoISONodeTree*>(created));
  model_->Refresh();
  const int row = model_->RowOf(created);
  const QModelIndex index = model_->index(row, ImageListModel::kName);
  list_->setCurrentIndex(index);
  list_->edit(index);
  UpdateDirectorySummary();
  UpdateSizeDisplay();
}

void MainWindow::DeleteSelectedListItems() {
  DravoISONodeTree* dir = current_directory();
  const QList<DravoISONodeObject*> entries = SelectedListEntries();
  if (!dir || entries.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  list_->clearSelection();
  for (DravoISONodeObject* e : entries) {
    const bool is_dir = e->IsDirectory();
    if (is_dir) {
      // Node first: the entry is gone once removed.
      QTreeWidgetItem* node = tree_items_.value(e);
      if (e->parent()->RemoveChild(e) == 0 && node) {
        tree_updating_ = true;
        RemoveTreeNodes(e);
        tree_updating_ = false;
      }
    } else {
      e->parent()->RemoveChild(e);
    }
  }
  model_->Refresh();
  UpdateDirectorySummary();
  UpdateSizeDisplay();
  QApplication::restoreOverrideCursor();
}

void MainWindow::DeleteSelectedTreeNode() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item || !item->parent()) return;  // the root stays
  auto* dir = static_cast<DravoISONodeTree*>(item->data(0, kEntryRole).value<void*>());
  DravoISONodeTree* parent = dir->parent();
  // The list lets go of the directory (or one below it) before it goes.
  for (DravoISONodeTree* d = current_directory(); d; d = d->parent())
    if (d == dir) {
      model_->ShowDirectory(nullptr);
      break;
    }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (parent->RemoveChild(dir) == 0) {
    tree_updating_ = true;
    RemoveTreeNodes(dir);
    tree_updating_ = false;
  }
  SelectDirectory(parent);
  ShowDirectory(parent);
  UpdateSizeDisplay();
  QApplication::restoreOverrideCursor();
}

// --- images: new, open, save --------------------------------------------

void MainWindow::NewImageCommand() {
  if (QuerySaveChanges() == kAnswerCancel) return;
  auto image = std::make_unique<DravoISOControl>();
  image->NewImage();
  InstallImage(std::move(image));
}

void MainWindow::OpenCommand() {
  const QString path =
      Ui().OpenFile(this, {QString(), QString::fromLatin1(kImageFilter), QStringLiteral("*.iso")});
  if (!path.isEmpty() && QuerySaveChanges() != kAnswerCancel) OpenImagePath(path, true);
  UpdateSizeDisplay();
}

int MainWindow::RunSave(const QString& target) {
  SaveProgressDialog dialog(this, target, image_.get());
  dialog.exec();
  return dialog.result_code();
}

void MainWindow::SaveCommand() {
  if (!image_->modified) return;
  QString target;
  if (image_->IsUnsaved()) {
    target = ChooseIsoSavePath(this);
    if (target.isEmpty()) return;
  }
  const int rc = RunSave(target);
  if (rc != 0) {
    ShowError(rc);
    return;
  }
  ReopenSaved(target.isEmpty() ? image_->image_path : target.toStdString());
}

bool MainWindow::ReopenSaved(const std::string& path) {
  // A failed re-open is silent: the old image stays open.
  auto reopened = std::make_unique<DravoISOControl>();
  if (reopened->OpenImage(path) != 0) {
    DravoISOControl::DestroyInBackground(std::move(reopened));
    return false;
  }
  InstallImage(std::move(reopened));
  return true;
}

void MainWindow::SaveAsCommand() {
  const QString target = ChooseIsoSavePath(this);
  if (target.isEmpty()) return;
  const int rc = RunSave(target);
  if (rc != 0) {
    ShowError(rc);
    return;
  }
  if (ReopenSaved(target.toStdString())) AddRecentFile(target);
}

int MainWindow::QuerySaveChanges() {
  if (!image_->modified) return kAnswerYes;
  const QString text =
      image_->image_path.empty()
          ? QStringLiteral("Do you want to save new image file?")
          : QStringLiteral("Do you want to save %1?").arg(FromStd(image_->image_path));
  const int answer = Ui().Message(this, text, QStringLiteral("Query"), kButtonsYesNoCancel);
  if (answer != kAnswerYes) return answer == kAnswerNo ? kAnswerNo : kAnswerCancel;
  QString target;
  if (image_->IsUnsaved()) {
    target = ChooseIsoSavePath(this);
    if (target.isEmpty()) return kAnswerCancel;
  }
  const int rc = RunSave(target);
  if (rc != 0) ShowError(rc);
  return kAnswerYes;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (QuerySaveChanges() == kAnswerCancel) {
    event->ignore();
    return;
  }
  event->accept();
}

// --- properties and boot image ---------------------------------------------

void MainWindow::PropertiesCommand() {
  const VolumeText primary = image_->primary_text, joliet_text = image_->joliet_text;
  const uint32_t joliet_before = image_->joliet_output, long_names = image_->long_iso_names;
  PropertiesDialog dialog(this, image_.get());
  if (dialog.exec() != QDialog::Accepted) return;
  // The label as the dialog left it: the Joliet one when Joliet is written.
  // A label nobody typed stays as the image has it, whole.
  const bool joliet = image_->joliet_output == 1;
  if (dialog.label_edited() || joliet != (joliet_before == 1)) {
    const std::string label =
        LoadVolumeText(joliet ? image_->joliet_text : image_->primary_text, 0, joliet);
    if (image_->root && image_->root->name() != label) image_->root->Rename(label.c_str());
    image_->volume_label = label;
    image_->SetModified(true);
    if (QTreeWidgetItem* node = tree_items_.value(image_->root.get())) {
      tree_updating_ = true;
      node->setText(0, FromStd(label));
      tree_updating_ = false;
    }
  }
  if (image_->primary_text != primary || image_->joliet_text != joliet_text ||
      image_->joliet_output != joliet_before || image_->long_iso_names != long_names)
    image_->SetModified(true);
  UpdateSizeDisplay();
}

void MainWindow::LoadBootCommand() {
  const QString path =
      Ui().OpenFile(this, {QString(), QStringLiteral("Boot Image File(*.*)|*.*"), QString()});
  if (path.isEmpty()) return;
  const int rc = image_->LoadBootImage(path.toStdString());
  if (rc != 0) ShowError(rc);
  SetBootIndicator(image_->HasBootImage());
  UpdateSizeDisplay();
}

void MainWindow::SaveBootCommand() {
  if (!image_->HasBootImage()) return;
  const QString path = Ui().SaveFile(
      this, {QString(), QStringLiteral("Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*"),
             QStringLiteral("bif")});
  if (path.isEmpty()) return;
  const int rc = image_->SaveBootImage(path.toStdString());
  if (rc != 0) ShowError(rc);
}

void MainWindow::ClearBootCommand() {
  image_->ClearBootImage();
  SetBootIndicator(image_->HasBootImage());
  UpdateSizeDisplay();
}

// --- extraction, conversions, floppy ---------------------------------------

void MainWindow::ExtractEntries(bool from_tree) {
  const bool has_selection = from_tree || !SelectedListEntries().isEmpty();
  ExtractDestinationDialog dialog(this, has_selection);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString destination = dialog.destination();
  QList<DravoISONodeObject*> entries;
  if (dialog.all_files()) {
    if (image_->root) entries.push_back(image_->root.get());
  } else if (from_tree) {
    if (QTreeWidgetItem* item = tree_->currentItem())
      entries.push_back(static_cast<DravoISONodeObject*>(item->data(0, kEntryRole).value<void*>()));
  } else {
    entries = SelectedListEntries();
  }
  if (entries.isEmpty()) return;
  const int rc = ExtractWithProgress(this, entries, dialog.overwrite(), destination);
  if (rc != 0) ShowError(rc);
  if (dialog.open_folder_after()) Ui().OpenWithDesktop(destination);
}

void MainWindow::ExtractFromListCommand() {
  ExtractEntries(false);
}
void MainWindow::ExtractFromTreeCommand() {
  ExtractEntries(true);
}
void MainWindow::ConvertCommand(int kind) {
  RunConversion(this, static_cast<ConvertKind>(kind));
}
void MainWindow::FloppyCommand() {
  RunFloppyCopy(this);
}

// --- recent list -----------------------------------------------------------

void MainWindow::AddRecentFile(const QString& path) {
  if (recent_.size() >= 10) recent_.removeFirst();
  recent_.append(path);
  RebuildReopenMenu();
}

void MainWindow::RebuildReopenMenu() {
  reopen_menu_->clear();
  for (auto it = recent_.crbegin(); it != recent_.crend(); ++it) {
    QAction* a = reopen_menu_->addAction(EscapeMnemonics(*it));
    a->setStatusTip(*it);
    const QString path = *it;
    connect(a, &QAction::triggered, this, [this, path] {
      if (QuerySaveChanges() != kAnswerCancel) OpenImagePath(path, false);
    });
  }
}

void MainWindow::ReopenFromSettings() {
  QSettings settings(QStringLiteral("DravoISO"), QStringLiteral("DravoISO"));
  settings.beginGroup(QStringLiteral("Reopen"));
  recent_.clear();
  for (int i = 0; i < 10; ++i) {
    const QVariant v = settings.value(QString::number(i));
    if (!v.isValid()) break;
    const QString path = v.toString();
    if (path.toUtf8().size() > 511) break;
    recent_.append(path);
  }
  RebuildReopenMenu();
}

void MainWindow::SaveRecentList() {
  QSettings settings(QStringLiteral("DravoISO"), QStringLiteral("DravoISO"));
  settings.beginGroup(QStringLiteral("Reopen"));
  for (int i = 0; i < 10; ++i) settings.remove(QString::number(i));
  for (int i = 0; i < recent_.size(); ++i) settings.setValue(QString::number(i), recent_[i]);
}

// --- help and about --------------------------------------------------------

void MainWindow::OpenHelp(const QString& anchor) {
  const QString app = QCoreApplication::applicationDirPath();
  QString page;
  for (const QString& candidate : {app + QStringLiteral("/../share/dravoiso/help/index.html"),
                                   QStringLiteral(DRAVO_SOURCE_HELP "/index.html")}) {
    if (QFileInfo::exists(candidate)) {
      page = QFileInfo(candidate).canonicalFilePath();
      break;
    }
  }
  if (page.isEmpty()) return;
  Ui().OpenWithDesktop(QStringLiteral("file://") + page +
                       (anchor.isEmpty() ? QString() : QLatin1Char('#') + anchor));
}

void MainWindow::AboutCommand() {
  QDialog about(this);
  about.setWindowTitle(QStringLiteral("About Dravo ISO Maker"));
  about.setStyleSheet(QStringLiteral("QDialog { background: white; }"));
  about.setFixedSize(305, 174);
  auto* layout = new QVBoxLayout(&about);
  auto* icon = new QLabel;
  icon->setPixmap(QApplication::windowIcon().pixmap(48));
  auto* title = new QLabel(QStringLiteral("Dravo ISO Maker"));
  QFont f(QStringLiteral("Century Schoolbook"));
  f.setPixelSize(24);
  f.setBold(true);
  title->setFont(f);
  auto* version = new QLabel(QStringLiteral("Version: 4.1 (build 0083)"));
  QFont vf(QStringLiteral("Arial"));
  vf.setBold(true);
  version->setFont(vf);
  auto* close = new QPushButton(QStringLiteral("Close"));
  connect(close, &QPushButton::clicked, &about, &QDialog::accept);
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addWidget(title, 1);
  layout->addLayout(top);
  layout->addWidget(version);
  layout->addStretch();
  layout->addWidget(close, 0, Qt::AlignRight);
  about.exec();
}

}  // namespace dravo::ui
