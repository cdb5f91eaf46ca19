// The window's image as a document: it holds the open DravoISOControl and
// runs the new / open / save / save as / close flow around it, with the
// questions and messages that flow asks, while the window only shows what
// the document holds.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "engine/control.h"

class QWidget;

namespace dravo::ui {

class ImageDocument {
 public:
  // What the window does around a change of image: `releasing` before the
  // old image goes (its views and search windows let go of it),
  // `installed` after the new one came, `opened` with the path of an
  // image opened or saved as that belongs in the recent list.
  struct Hooks {
    std::function<void()> releasing;
    std::function<void()> installed;
    std::function<void(const QString& path)> opened;
  };

  // Starts with a new, empty image; `owner` carries its dialogs.
  ImageDocument(QWidget* owner, Hooks hooks);
  ~ImageDocument();
  ImageDocument(const ImageDocument&) = delete;
  ImageDocument& operator=(const ImageDocument&) = delete;

  DravoISOControl& image() { return *image_; }
  const DravoISOControl& image() const { return *image_; }

  // Shows `image` in place of the current one (freed on a detached thread).
  void Install(std::unique_ptr<DravoISOControl> image);
  // The commands of the File menu: a new image (after asking to save the
  // changes), and the save of the open one in place or as a new file.
  void New();
  void Save();
  void SaveAs();
  // The open procedure: open `path`, show the error or install the image.
  bool Open(const QString& path, bool add_to_recent);
  // Yes, No or Cancel (an Answer), saving on Yes.
  int QuerySaveChanges();
  void ShowError(int code);

 private:
  // Runs a save of the open image under the progress dialog; 0 or a code,
  // kDeclinedSave when the user said no to one of its questions.
  static constexpr int kDeclinedSave = -1;
  int RunSave(const QString& target);
  // Opens a file just saved as the window's image; false (silently) when
  // it cannot be opened.
  bool ReopenSaved(const std::string& path);
  // What the loader left out of the open image, shown once when it opens.
  void ShowLoadCuts();
  // For an image with UDF (or asked to get one), whose save in place the
  // engine refuses: says to use Save As and returns true. (A Save As that
  // would lose files of the image's UDF is asked by the save itself.)
  bool RefuseUdfInPlace();

  QWidget* owner_;
  Hooks hooks_;
  std::unique_ptr<DravoISOControl> image_;
};

}  // namespace dravo::ui
