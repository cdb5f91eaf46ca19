/*
 * Shows a modal chooser of the open image's directories, built on the folder tree model it is
 * given. The tree's selection drives both the OK button and the path label, so OK can be pressed
 * only while a directory is selected. Pressing OK reads the selection again and stores it in
 * chosen_ before the dialog closes. Cancel leaves chosen_ null.
 */
#include "ui/dir_select_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "tree/directory.h"
#include "ui/folder_tree_model.h"

namespace dravo::ui {

DirSelectDialog::DirSelectDialog(QWidget* owner, FolderTreeModel* folders)
    : QDialog(owner), folders_(folders), tree_(new QTreeView), path_label_(new QLabel) {
  setWindowTitle(QStringLiteral("Choose directory from cd image file"));
  // Wide enough for the caption beside the title bar's icon and buttons.
  resize(std::max(320, fontMetrics().horizontalAdvance(windowTitle()) + kTitleBarRoom), 360);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Choose directory")));
  path_label_->setObjectName(QStringLiteral("DirLabel"));
  path_label_->setTextFormat(Qt::PlainText);
  layout->addWidget(path_label_);
  tree_->setObjectName(QStringLiteral("ISODirTreeView"));
  tree_->setHeaderHidden(true);
  tree_->setIndentation(19);
  tree_->setRootIsDecorated(false);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(tree_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setEnabled(false);
  layout->addWidget(buttons);
  // The selection is read again at the moment of OK rather than trusting the button's state. The
  // dialog is accepted only when a directory is selected, so chosen_ stays null on every other
  // path.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    chosen_ = Selected();
    if (chosen_) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // With no model or no root, the tree gets no model and the OK button stays disabled from above,
  // so nothing can be chosen.
  if (!folders_ || !folders_->root()) return;
  tree_->setModel(folders_);
  connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { SelectionChanged(); });
  const QModelIndex top = folders_->IndexOf(folders_->root());
  // The root's children are fetched before expanding, so a model that loads rows lazily has rows
  // to show.
  if (folders_->canFetchMore(top)) folders_->fetchMore(top);
  tree_->setCurrentIndex(top);
  tree_->expand(top);
  // Called directly so the label and OK button match the starting selection even if setting the
  // current index emitted no selection change.
  SelectionChanged();
}

DravoISONodeTree* DirSelectDialog::Selected() const {
  if (!folders_ || !tree_->selectionModel()) return nullptr;
  const QModelIndexList rows = tree_->selectionModel()->selectedRows();
  // Single selection allows at most one row, so the front row is the whole selection.
  return rows.isEmpty() ? nullptr : folders_->DirectoryAt(rows.front());
}

void DirSelectDialog::SelectionChanged() {
  const DravoISONodeTree* dir = Selected();
  ok_->setEnabled(dir != nullptr);
  path_label_->setText(dir ? QString::fromStdString(EntryPath(*dir)) : QString());
}

}  // namespace dravo::ui
