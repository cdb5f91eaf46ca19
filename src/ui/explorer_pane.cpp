// The explorer pane: its views on the local disk, its folder tree, path box
// and toolbar, and moving between folders. What it does to files, its
// commands and the drops into its folders, is explorer_commands.cpp.
#include "ui/explorer_pane.h"

#include <QActionGroup>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/drag_drop.h"
#include "ui/image_views.h"
#include "ui/ui_services.h"

namespace dravo::ui {

// --- the folder model -----------------------------------------------------

Qt::ItemFlags PaneFolderModel::flags(const QModelIndex& index) const {
  // Starts from the file model's own flags, which allow renaming because the constructor turns
  // read-only off; only the drag case below takes editing away.
  Qt::ItemFlags f = QFileSystemModel::flags(index);
  // No renaming while image entries are dragged: the drag may be about to
  // write into the folder.
  if (CurrentImageDrag()) f &= ~Qt::ItemIsEditable;
  return f;
}

bool PaneFolderModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Refusing here as well as in flags() also covers an editor that was already open when the drag
  // began: its commit is dropped and the name stays as it was.
  if (CurrentImageDrag()) return false;
  return QFileSystemModel::setData(index, value, role);
}

// --- building -------------------------------------------------------------

QAction* ExplorerPane::AddAction(const QString& name, const QString& caption, const QString& icon,
                                 std::function<void()> run) {
  // Each action is parented to the pane and kept in actions_ under `name`, which is how the
  // toolbar, the menus, CheckViewStyle and action() find it; a repeated name replaces the earlier
  // hash entry.
  auto* a = new QAction(caption, this);
  a->setObjectName(name);
  a->setToolTip(caption);
  a->setStatusTip(caption);
  // `icon` holds theme names separated by '|', tried in order, and the first that resolves wins:
  // "user-trash|edit-delete" uses edit-delete only when user-trash has no icon. If none resolves,
  // the action has no icon.
  for (const QString& n : icon.split(QLatin1Char('|'))) {
    const QIcon i = ThemeIcon(n);
    if (i.isNull()) continue;
    a->setIcon(i);
    break;
  }
  // With an empty `run` nothing is connected, so the action does nothing when triggered.
  if (run) connect(a, &QAction::triggered, this, [run] { run(); });
  actions_.insert(name, a);
  return a;
}

// Called twice, for the toolbar's View button and for the context menu, with different prefixes so
// that each menu gets its own actions, named prefix plus style number: "style3" and "menustyle3"
// both mean Details.
QMenu* ExplorerPane::MakeViewMenu(const QString& prefix) {
  auto* menu = new QMenu(QStringLiteral("View"), this);
  auto* group = new QActionGroup(menu);
  // Indexed by the style value, so the order must match the ViewStyle enum, kLargeIcons (0) to
  // kDetails (3).
  const char* const captions[] = {"Large Icons", "Small Icons", "List", "Details"};
  for (int style = kLargeIcons; style <= kDetails; ++style) {
    QAction* a = AddAction(prefix + QString::number(style), QString::fromLatin1(captions[style]),
                           QString(), [this, style] { SetViewStyle(style); });
    a->setCheckable(true);
    // Details starts checked, matching the initial value of style_.
    a->setChecked(style == kDetails);
    group->addAction(a);
    menu->addAction(a);
  }
  // The two menus have separate exclusive groups, so a style chosen in one leaves the other's
  // check stale; each menu is brought back in step with style_ before it opens.
  connect(menu, &QMenu::aboutToShow, this, [this] { CheckViewStyle(); });
  return menu;
}

namespace {

// Paints the folder a drag hovers over as selected, as file managers do.
class DropHighlightDelegate : public QStyledItemDelegate {
 public:
  DropHighlightDelegate(const ExplorerPane* pane, QObject* parent)
      : QStyledItemDelegate(parent), pane_(pane) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QModelIndex target = pane_->drop_highlight();
    // Compared by model, row and parent rather than by whole index, so every column of the hovered
    // row is lit in the details view, not just the column the highlight index was taken from.
    if (!target.isValid() || target.model() != index.model() || target.row() != index.row() ||
        target.parent() != index.parent()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem lit(option);
    // State_Active as well, so the row is painted in the active selection colour even while the
    // view has no focus during the drag.
    lit.state |= QStyle::State_Selected | QStyle::State_Active;
    QStyledItemDelegate::paint(painter, lit, index);
  }

 private:
  const ExplorerPane* pane_;
};

}  // namespace

ExplorerPane::ExplorerPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PTGroup2"));
  folders_ = new PaneFolderModel(this);
  // Folders only in the tree; Drives adds the drive roots on systems that have them.
  folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  // Not read-only, so tree nodes can be renamed in place; PaneFolderModel still refuses while an
  // image drag is under way.
  folders_->setReadOnly(false);
  folders_->setRootPath(QStringLiteral("/"));
  files_ = new QFileSystemModel(this);
  files_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
  files_->setReadOnly(false);

  tree_ = new QTreeView;
  tree_->setObjectName(QStringLiteral("ExploreShellTree"));
  tree_->setModel(folders_);
  // Only the name column is shown; size, type and date are hidden.
  for (int c = 1; c < folders_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->setHeaderHidden(true);
  tree_->setIndentation(19);
  // Rename starts with the edit key or a click on an already selected node, never with a double
  // click.
  tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  tree_->setAcceptDrops(true);
  // Drag and drop events on the viewports go through this pane's eventFilter.
  tree_->viewport()->installEventFilter(this);
  // Moving in the tree drives the list through TreeChanged; ShowFolder moves the tree back under
  // the following_ guard.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { TreeChanged(current); });

  icons_ = new QListView;
  icons_->setObjectName(QStringLiteral("ExploreShellIcons"));
  icons_->setModel(files_);
  details_ = new QTreeView;
  details_->setObjectName(QStringLiteral("ExploreShellList"));
  details_->setModel(files_);
  // One selection model for both file views, so the selection survives switching styles and
  // SelectedPaths can read icons_' model whichever view is shown.
  details_->setSelectionModel(icons_->selectionModel());
  details_->setRootIsDecorated(false);
  details_->setItemsExpandable(false);
  details_->setSortingEnabled(true);
  details_->sortByColumn(kByName, Qt::AscendingOrder);
  details_->header()->resizeSection(0, 220);
  for (QAbstractItemView* v :
       {static_cast<QAbstractItemView*>(icons_), static_cast<QAbstractItemView*>(details_)}) {
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setEditTriggers(QAbstractItemView::EditKeyPressed);
    v->setDragEnabled(true);
    // Drags start from the views; the setAcceptDrops calls below turn drops back on, and the
    // viewports' events reach the pane's filter.
    v->setDragDropMode(QAbstractItemView::DragOnly);
    v->setDefaultDropAction(Qt::CopyAction);
    v->setAcceptDrops(true);
    v->viewport()->setAcceptDrops(true);
    v->viewport()->installEventFilter(this);
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(v, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { Activate(index); });
    // Both views share one context menu, popped up at the clicked point mapped to screen
    // coordinates.
    connect(v, &QWidget::customContextMenuRequested, this,
            [this, v](const QPoint& at) { context_menu_->popup(v->viewport()->mapToGlobal(at)); });
  }
  for (QAbstractItemView* v :
       {static_cast<QAbstractItemView*>(tree_), static_cast<QAbstractItemView*>(icons_),
        static_cast<QAbstractItemView*>(details_)})
    v->setItemDelegate(new DropHighlightDelegate(this, v));
  stack_ = new QStackedWidget;
  stack_->addWidget(icons_);
  stack_->addWidget(details_);

  combo_ = new QComboBox;
  combo_->setObjectName(QStringLiteral("ExploreShellCombo"));
  combo_->setEditable(true);
  combo_->setMinimumWidth(207);
  // The path takes the toolbar's spare room.
  combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Typed paths are never added as items; FillCombo rebuilds the list for each folder shown.
  combo_->setInsertPolicy(QComboBox::NoInsert);
  connect(combo_, &QComboBox::textActivated, this, [this](const QString& text) {
    // Only an existing folder is opened; any other text is ignored and stays in the box.
    if (QFileInfo(text).isDir()) ShowFolder(text);
  });

  // The names given here are the keys that the toolbar and the menus below use to look the actions
  // up.
  AddAction(QStringLiteral("add"), QStringLiteral("Add files to the current image file."),
            QStringLiteral("list-add"), [this] { AddToImageCommand(); });
  AddAction(QStringLiteral("up"), QStringLiteral("Up one level"), QStringLiteral("go-up"),
            [this] { UpCommand(); });
  AddAction(QStringLiteral("refresh"), QStringLiteral("Refresh"), QStringLiteral("view-refresh"),
            [this] { RefreshCommand(); });
  AddAction(QStringLiteral("newfolder"), QStringLiteral("New Folder"), QStringLiteral("folder-new"),
            [this] { NewFolderCommand(); });
  AddAction(QStringLiteral("delete"), QStringLiteral("Delete the current selected file."),
            QStringLiteral("user-trash|edit-delete"), [this] { DeleteCommand(); });
  AddAction(QStringLiteral("cut"), QStringLiteral("Cut"), QStringLiteral("edit-cut"),
            [this] { CutCommand(); });
  AddAction(QStringLiteral("copy"), QStringLiteral("Copy"), QStringLiteral("edit-copy"),
            [this] { CopyCommand(); });
  AddAction(QStringLiteral("paste"), QStringLiteral("Paste"), QStringLiteral("edit-paste"),
            [this] { PasteCommand(); });
  AddAction(QStringLiteral("properties"), QStringLiteral("Properties"),
            QStringLiteral("document-properties"), [this] { PropertiesCommand(); });

  view_menu_ = MakeViewMenu(QStringLiteral("style"));
  toolbar_ = new QToolBar;
  toolbar_->setObjectName(QStringLiteral("ExploreToolBar"));
  toolbar_->setIconSize(QSize(16, 16));
  toolbar_->addWidget(combo_);
  toolbar_->addSeparator();
  toolbar_->addAction(actions_.value(QStringLiteral("add")));
  toolbar_->addSeparator();
  toolbar_->addAction(actions_.value(QStringLiteral("up")));
  toolbar_->addAction(actions_.value(QStringLiteral("refresh")));
  toolbar_->addSeparator();
  toolbar_->addAction(actions_.value(QStringLiteral("newfolder")));
  toolbar_->addAction(actions_.value(QStringLiteral("delete")));
  toolbar_->addSeparator();
  for (const char* n : {"cut", "copy", "paste"})
    toolbar_->addAction(actions_.value(QString::fromLatin1(n)));
  toolbar_->addSeparator();
  auto* view_button = new QToolButton;
  view_button->setObjectName(QStringLiteral("ExploreViewButton"));
  view_button->setText(QStringLiteral("View"));
  view_button->setIcon(ThemeIcon(QStringLiteral("view-list-details")));
  view_button->setToolTip(QStringLiteral("View"));
  view_button->setMenu(view_menu_);
  view_button->setPopupMode(QToolButton::InstantPopup);
  toolbar_->addWidget(view_button);

  context_menu_ = new QMenu(this);
  // A second, separate set of view-style actions for the context menu, under the "menustyle"
  // prefix.
  context_menu_->addMenu(MakeViewMenu(QStringLiteral("menustyle")));
  context_menu_->addSeparator();
  QMenu* arrange = context_menu_->addMenu(QStringLiteral("Arrange Icons"));
  // The menu order (Name, Type, Size, Date) differs from the enum (Size is 1, Type is 2); each
  // value is the model column to sort on.
  const std::pair<const char*, int> orders[] = {
      {"By Name", kByName}, {"By Type", kByType}, {"By Size", kBySize}, {"By Date", kByDate}};
  for (const auto& [caption, order] : orders) {
    // The binding is copied because a structured binding cannot be captured by a lambda before
    // C++20; the actions are named "arrange0" to "arrange3".
    const int o = order;
    arrange->addAction(AddAction(QStringLiteral("arrange%1").arg(o), QString::fromLatin1(caption),
                                 QString(), [this, o] { ArrangeBy(o); }));
  }
  // The same action objects as on the toolbar, so their enabled state is shared.
  context_menu_->addAction(actions_.value(QStringLiteral("refresh")));
  context_menu_->addSeparator();
  context_menu_->addAction(actions_.value(QStringLiteral("paste")));
  context_menu_->addSeparator();
  QMenu* new_menu = context_menu_->addMenu(QStringLiteral("New"));
  new_menu->addAction(actions_.value(QStringLiteral("newfolder")));
  context_menu_->addSeparator();
  context_menu_->addAction(actions_.value(QStringLiteral("properties")));

  auto* right = new QWidget;
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->setSpacing(0);
  right_layout->addWidget(toolbar_);
  right_layout->addWidget(stack_);
  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setObjectName(QStringLiteral("ExplorerSplitter"));
  splitter->addWidget(tree_);
  splitter->addWidget(right);
  splitter->setHandleWidth(3);
  // On resize only the file side grows; the tree keeps its width.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({217, 583});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);

  // The style is set before the first folder is shown, so the details view and both menus start in
  // step.
  SetViewStyle(kDetails);
  // The computer's root at the top, opened down to the home folder.
  const QString home = QDir::homePath();
  tree_->expand(folders_->index(QStringLiteral("/")));
  // Walks from home up to the root, expanding each level: "/home/user" expands "/home/user" and
  // then "/home", and the loop stops at "/", which is already expanded.
  for (QString at = home; !at.isEmpty() && at != QStringLiteral("/"); at = QFileInfo(at).path()) {
    tree_->expand(folders_->index(at));
    // A path that is its own parent, such as a drive root, ends the walk so that it cannot loop
    // forever.
    if (QFileInfo(at).path() == at) break;
  }
  // Falls back to "/" when the home path is not a directory.
  ShowFolder(QFileInfo(home).isDir() ? home : QStringLiteral("/"));
}

// --- navigation and views ---------------------------------------------------

QAbstractItemView* ExplorerPane::list() const {
  return style_ == kDetails ? static_cast<QAbstractItemView*>(details_)
                            : static_cast<QAbstractItemView*>(icons_);
}

void ExplorerPane::ShowFolder(const QString& given) {
  // Relative paths are resolved against the working directory; an empty result leaves the pane
  // unchanged.
  QString path = QFileInfo(given).absoluteFilePath();
  if (path.isEmpty()) return;
  // folder_ is set first because FillCombo builds the combo box from it.
  folder_ = path;
  // setRootPath makes the model load and watch the folder; its index then becomes the root of both
  // file views.
  files_->setRootPath(path);
  const QModelIndex root = files_->index(path);
  icons_->setRootIndex(root);
  details_->setRootIndex(root);
  // The selection model is shared, so this clears the selection in both views.
  icons_->selectionModel()->clearSelection();
  FillCombo();
  // While the tree is moved to match, following_ makes TreeChanged return early, so ShowFolder is
  // not entered again from the tree's currentChanged.
  following_ = true;
  const QModelIndex node = folders_->index(path);
  // When the folder model has no node for the path, the tree stays where it was.
  if (node.isValid()) {
    tree_->setCurrentIndex(node);
    tree_->scrollTo(node);
  }
  following_ = false;
}

void ExplorerPane::TreeChanged(const QModelIndex& current) {
  if (following_ || !current.isValid()) return;
  const QString path = folders_->filePath(current);
  // A click on the folder already shown does nothing, so the list keeps its scroll position and
  // selection.
  if (!path.isEmpty() && path != folder_) ShowFolder(path);
}

void ExplorerPane::FillCombo() {
  // Keeps the box quiet while its items are replaced and the current one is set.
  const QSignalBlocker block(combo_);
  combo_->clear();
  // The folder and each folder above it, the folder itself first.
  for (QString at = folder_;;) {
    combo_->addItem(ThemeIcon(QStringLiteral("folder")), at);
    const QString up = QFileInfo(at).path();
    if (up == at || up.isEmpty()) break;
    at = up;
  }
  combo_->setCurrentIndex(0);
  // A path too long for the box shows its start.
  if (combo_->lineEdit()) combo_->lineEdit()->setCursorPosition(0);
}

void ExplorerPane::SetViewStyle(int style) {
  // Out-of-range values are ignored and the current style stays.
  if (style < kLargeIcons || style > kDetails) return;
  style_ = style;
  if (style == kDetails) {
    stack_->setCurrentWidget(details_);
  } else {
    const bool large = style == kLargeIcons;
    // setViewMode resets the list's movement, flow and related settings, so it comes first and the
    // lines below set them again. Large icons are 48 px on a fixed 96×80 grid with word wrap;
    // small icons are 16 px in rows that wrap; List is 16 px in columns that wrap.
    icons_->setViewMode(large ? QListView::IconMode : QListView::ListMode);
    icons_->setIconSize(large ? QSize(48, 48) : QSize(16, 16));
    icons_->setFlow(style == kList ? QListView::TopToBottom : QListView::LeftToRight);
    icons_->setWrapping(true);
    icons_->setResizeMode(QListView::Adjust);
    // Static, so icons cannot be dragged around inside the view; IconMode would otherwise allow
    // it.
    icons_->setMovement(QListView::Static);
    icons_->setGridSize(large ? QSize(96, 80) : QSize());
    icons_->setWordWrap(large);
    stack_->setCurrentWidget(icons_);
  }
  CheckViewStyle();
}

void ExplorerPane::CheckViewStyle() {
  // Checks, for example, "style2" and "menustyle2"; in each exclusive group this unchecks the
  // other styles.
  for (const char* prefix : {"style", "menustyle"})
    if (QAction* a = actions_.value(QString::fromLatin1(prefix) + QString::number(style_)))
      a->setChecked(true);
}

void ExplorerPane::ArrangeBy(int order) {
  // The details header shows the order, and sorting the shared model also orders the icon views.
  details_->sortByColumn(order, Qt::AscendingOrder);
  files_->sort(order, Qt::AscendingOrder);
}

QStringList ExplorerPane::SelectedPaths() const {
  // Read from the shared selection model, so the result is the same whichever view is shown.
  QModelIndexList rows = icons_->selectionModel()->selectedRows(0);
  QAbstractItemView* view = list();
  // In the order the list shows them.
  std::sort(rows.begin(), rows.end(), [view](const QModelIndex& a, const QModelIndex& b) {
    const QRect ra = view->visualRect(a), rb = view->visualRect(b);
    if (ra.isValid() && rb.isValid() && ra != rb)
      return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
    return a.row() < b.row();
  });
  QStringList paths;
  for (const QModelIndex& r : rows) {
    const QString p = files_->filePath(r);
    // Rows the model gives no path for are skipped.
    if (!p.isEmpty()) paths << p;
  }
  return paths;
}

void ExplorerPane::Activate(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QString path = files_->filePath(index);
  if (path.isEmpty()) return;
  // An .iso file, in any letter case, goes to on_open_image, while a folder named like "x.iso" is
  // entered. With no handler set, nothing happens.
  if (QFileInfo(path).suffix().compare(QLatin1String("iso"), Qt::CaseInsensitive) == 0 &&
      !QFileInfo(path).isDir()) {
    if (on_open_image) on_open_image(path);
    return;
  }
  // Folders are entered; every other file is handed to the desktop through Ui().
  if (QFileInfo(path).isDir())
    ShowFolder(path);
  else
    Ui().OpenWithDesktop(path);
}

}  // namespace dravo::ui
