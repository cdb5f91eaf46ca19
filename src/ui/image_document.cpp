/*
 * Runs the document cycle of the window's image. Each new, opened or reopened DravoISOControl is
 * built on its own and handed to Install only once it is ready, so a failure leaves the current
 * image in place. Install calls the releasing hook, passes the old image to DestroyInBackground,
 * then calls installed. Saves go through RunSave under a progress dialog, and a successful Save or
 * Save As reopens the written file so the window shows what was saved. QuerySaveChanges pairs the
 * save question with a save for New and other callers.
 */
#include "ui/image_document.h"

#include <QFileInfo>
#include <QWidget>

#include "engine/operations.h"
#include "ui/save_dialog.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

QString FromStd(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

ImageDocument::ImageDocument(QWidget* owner, Hooks hooks)
    : owner_(owner), hooks_(std::move(hooks)), image_(std::make_unique<DravoISOControl>()) {
  image_->NewImage();
}

// Freed here, not on a detached thread: the process may be ending.
ImageDocument::~ImageDocument() = default;

void ImageDocument::Install(std::unique_ptr<DravoISOControl> image) {
  // Runs before the old image is moved away, so the views let go of it while it still exists.
  hooks_.releasing();
  if (image_) DravoISOControl::DestroyInBackground(std::move(image_));
  image_ = std::move(image);
  hooks_.installed();
}

bool ImageDocument::Open(const QString& given, bool add_to_recent) {
  // Absolute, so that the recent list and the caption still name the file
  // when the program runs from another folder.
  const QString path = given.isEmpty() ? given : QFileInfo(given).absoluteFilePath();
  auto image = std::make_unique<DravoISOControl>();
  // Held shared while the image is open, so no other program saves over
  // the tree shown here; a save in place takes it exclusively.
  FixedAnswers answers;
  OpenJob open(answers, *image, path.toStdString(), ImageLock::kShared);
  const int rc = open.Run();
  // A nonzero result is an error code for ShowError; the half-opened image is freed in the
  // background and the current one stays.
  if (rc != 0) {
    DravoISOControl::DestroyInBackground(std::move(image));
    ShowError(rc);
    return false;
  }
  // The recent list is told before Install, with the absolute path.
  if (add_to_recent) hooks_.opened(path);
  Install(std::move(image));
  // Checked after Install, when image_ is the new image, so the warning lists that image's cut
  // entries.
  if (image_->tree_incomplete()) ShowLoadCuts();
  return true;
}

void ImageDocument::ShowError(int code) {
  Ui().Message(owner_, ErrorMessage(code), QStringLiteral("ERROR"));
}

namespace {
QStringList LoadCutList(const DravoISOControl& image) {
  QStringList lines;
  for (const std::string& line : image.LoadCutLines()) lines << QString::fromStdString(line);
  return lines;
}
}  // namespace

void ImageDocument::ShowLoadCuts() {
  Ui().Message(owner_,
               QStringLiteral("The image could not be read whole; these entries are not shown "
                              "and would be missing from a saved image:\n") +
                   ListLines(LoadCutList(*image_)),
               QStringLiteral("Warning"));
}

bool ImageDocument::RefuseUdfInPlace() {
  // False when the image has no UDF and none is to be written, so the caller goes on with the save
  // in place.
  if (!image_->HasUdf() && !image_->WritesUdf()) return false;
  Ui().Message(owner_,
               image_->HasUdf()
                   ? QStringLiteral("The image has a UDF file system: saving it in place would "
                                    "leave the UDF describing the old files. Use Save As to "
                                    "write a new image with its UDF.")
                   : QStringLiteral("A UDF file system can only be written into a new image: "
                                    "use Save As."),
               QStringLiteral("Warning"));
  return true;
}

void ImageDocument::New() {
  // Cancel keeps the current image; Yes or No go on to a fresh empty one.
  if (QuerySaveChanges() == kAnswerCancel) return;
  auto image = std::make_unique<DravoISOControl>();
  image->NewImage();
  Install(std::move(image));
}

int ImageDocument::RunSave(const QString& target) {
  SaveProgressDialog dialog(owner_, target, image_.get());
  dialog.exec();
  // A declined question ends the save before any warning is shown.
  if (dialog.declined()) return kDeclinedSave;
  // What some readers refuse in the saved image, written all the same.
  if (!dialog.job().write_warnings().empty()) {
    QString text = QStringLiteral("The image was saved; some programs may not read all of it:\n");
    for (const std::string& w : dialog.job().write_warnings())
      text += QStringLiteral("\n") + QString::fromStdString(w);
    Ui().Message(owner_, text, QStringLiteral("Warning"));
  }
  // What of the boot set-up the saved image could not keep, never silently.
  if (!dialog.job().boot_warnings().empty()) {
    QString text = QStringLiteral("The saved image could not keep all of its boot set-up:\n");
    for (const std::string& w : dialog.job().boot_warnings())
      text += QStringLiteral("\n") + QString::fromStdString(w);
    Ui().Message(owner_, text, QStringLiteral("Warning"));
  }
  // 0 on success, otherwise a code for ShowError.
  return dialog.result_code();
}

void ImageDocument::Save() {
  if (!image_->IsModified()) return;
  // The UDF check applies only to an image already on disk, which would be written in place; an
  // unsaved image gets a path from the chooser below.
  if (!image_->IsUnsaved() && RefuseUdfInPlace()) return;
  QString target;
  if (image_->IsUnsaved()) {
    target = ChooseIsoSavePath(owner_);
    // An empty choice means the chooser was cancelled and nothing is saved; for an image already
    // on disk the target stays empty, and the reopen uses the image's own path.
    if (target.isEmpty()) return;
  }
  const int rc = RunSave(target);
  if (rc != 0) {
    if (rc != kDeclinedSave) ShowError(rc);
    return;
  }
  ReopenSaved(target.isEmpty() ? image_->ImagePath() : target.toStdString());
}

bool ImageDocument::ReopenSaved(const std::string& path) {
  // A failed re-open is silent: the old image stays open.
  auto reopened = std::make_unique<DravoISOControl>();
  // The reopen takes the shared lock, as Open does.
  if (reopened->OpenImage(path, ImageLock::kShared) != 0) {
    DravoISOControl::DestroyInBackground(std::move(reopened));
    return false;
  }
  Install(std::move(reopened));
  return true;
}

void ImageDocument::SaveAs() {
  const QString target = ChooseIsoSavePath(owner_);
  if (target.isEmpty()) return;
  const int rc = RunSave(target);
  if (rc != 0) {
    if (rc != kDeclinedSave) ShowError(rc);
    return;
  }
  // Only a file that was reopened goes to the recent list.
  if (ReopenSaved(target.toStdString())) hooks_.opened(target);
}

int ImageDocument::QuerySaveChanges() {
  if (!image_->IsModified()) return kAnswerYes;
  const QString text =
      image_->ImagePath().empty()
          ? QStringLiteral("Do you want to save new image file?")
          : QStringLiteral("Do you want to save %1?").arg(FromStd(image_->ImagePath()));
  const int answer = Ui().Message(owner_, text, QStringLiteral("Query"), kButtonsYesNoCancel);
  // Any answer other than Yes or No counts as Cancel.
  if (answer != kAnswerYes) return answer == kAnswerNo ? kAnswerNo : kAnswerCancel;
  QString target;
  if (image_->IsUnsaved()) {
    target = ChooseIsoSavePath(owner_);
    if (target.isEmpty()) return kAnswerCancel;
  } else if (RefuseUdfInPlace()) {
    return kAnswerCancel;  // the edits stay, for a Save As
  }
  const int rc = RunSave(target);
  if (rc == kDeclinedSave) return kAnswerCancel;  // the edits stay
  // A failed save shows its error and still returns Yes; unlike Save, nothing is reopened here.
  if (rc != 0) ShowError(rc);
  return kAnswerYes;
}

}  // namespace dravo::ui
