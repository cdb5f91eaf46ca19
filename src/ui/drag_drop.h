// Drag and drop of image entries: the data a drag out of the image offers,
// with the extraction delayed until the drop, the process's one drag in
// flight, the temporary folders it hands out, and the rules for what a drop
// from elsewhere may make this process delete.
//
// A drag out of the image offers three MIME types:
//   text/uri-list                   the extracted top-level entries as file
//                                   URLs (what any file manager reads);
//   application/x-dravoiso-format   the temporary folder, then each
//                                   extracted top-level entry, as absolute
//                                   UTF-8 paths each ended by a NUL byte,
//                                   the list ended by one more NUL; whoever
//                                   takes this type takes the folder over
//                                   and deletes it when it exits;
//   application/x-dravoiso-internal the sender's process id, 4 bytes
//                                   little-endian.
#pragma once

#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace dravo {
class DravoISONodeObject;
class DravoISONodeTree;
}  // namespace dravo

namespace dravo::ui {

inline constexpr char kUriListMime[] = "text/uri-list";
inline constexpr char kFileListMime[] = "application/x-dravoiso-format";
inline constexpr char kInternalMime[] = "application/x-dravoiso-internal";

// Extracts what a drag carries into an existing folder; the names of the
// top-level entries written there.
using DragExtractor = std::function<QStringList(const QString& folder)>;

class ImageDragData : public QMimeData {
  Q_OBJECT
 public:
  ImageDragData(QObject* source, std::vector<DravoISONodeObject*> entries,
                DravoISONodeTree* source_dir, bool from_list, bool from_search,
                DragExtractor extract);
  ~ImageDragData() override;

  QObject* source() const { return source_; }
  const std::vector<DravoISONodeObject*>& entries() const { return entries_; }
  // The directory holding the dragged entries (none for a search window).
  DravoISONodeTree* source_dir() const { return source_dir_; }
  bool from_list() const { return from_list_; }
  bool from_search() const { return from_search_; }

  // Extracts the entries straight into `folder` (a drop on this process's
  // explorer pane): no temporary folder, nothing rendered.
  QStringList ExtractInto(const QString& folder) const;

  // The drop has happened (the button was released); set when the drag
  // loop ends. Before that, a request for file data renders only when the
  // left mouse button is up (the drop of a drag still in its loop).
  void SetDropping(bool dropping) { dropping_ = dropping; }
  bool rendered() const { return rendered_; }
  const QString& temp_folder() const { return temp_folder_; }

  QStringList formats() const override;
  bool hasFormat(const QString& mime_type) const override;

 protected:
  QVariant retrieveData(const QString& mime_type, QMetaType type) const override;

 private:
  bool MayRender() const;
  void Render() const;

  QPointer<QObject> source_;
  std::vector<DravoISONodeObject*> entries_;
  DravoISONodeTree* source_dir_;
  bool from_list_, from_search_;
  DragExtractor extract_;
  bool dropping_ = false;
  mutable bool rendered_ = false;
  mutable bool handed_over_ = false;
  mutable bool kept_for_exit_ = false;
  mutable QString temp_folder_;
  mutable QStringList names_;
};

// The drag of this process now in flight (between the start of its drag
// loop and its end), or null.
ImageDragData* CurrentImageDrag();
// Marks `data` as the drag in flight for its lifetime; RunImageDrag uses
// it, and so may tests that feed drops without a drag loop.
class DragInFlight {
 public:
  explicit DragInFlight(ImageDragData* data);
  ~DragInFlight();
  DragInFlight(const DragInFlight&) = delete;
  DragInFlight& operator=(const DragInFlight&) = delete;

 private:
  ImageDragData* previous_;
};

// Data for a drag of image entries out of `source`. The window's views
// pass the entries of their selection and an extractor that writes them.
// A search window passes `from_search` = true, its selected entries, no
// source folder and no extractor: the files are then written by its slot
// ExtractSearchSelection(QString folder, QStringList* names), and a drop on
// the image calls its slot DropSearchSelection(dravo::DravoISONodeTree*
// target, bool move); both are invoked directly on `source`.
std::unique_ptr<ImageDragData> MakeImageDrag(QObject* source,
                                             std::vector<DravoISONodeObject*> entries,
                                             bool from_search, DravoISONodeTree* source_dir,
                                             bool from_list, DragExtractor extract);
// Runs the drag loop from `from` (copy or move allowed); the data belongs
// to the drag and is gone when this returns.
Qt::DropAction RunImageDrag(QWidget* from, std::unique_ptr<ImageDragData> data);

// Temporary folders this process deletes when it exits: those of its own
// drags that reached other programs, and those taken over from drops.
void KeepTempFolderForExit(const QString& path);
QStringList TempFoldersForExit();
void DeleteTempFoldersForExit();

// A folder named by another program's drop may be taken over (deleted at
// exit) only when it is a real folder, not a link, directly inside the
// system temporary folder, named "DravoISO_" and sixteen hexadecimal
// digits, and owned by this user.
bool MayAdoptTempFolder(const QString& path);

// What a drop from outside this process carries: local paths to add, and
// the sender's temporary folder to take over (empty when none or refused).
struct ForeignDrop {
  QStringList paths;
  QString temp_folder;
  bool refused = false;  // a private list whose folder failed the rules
};
ForeignDrop ReadForeignDrop(const QMimeData* data);

// This process's id as the internal format carries it.
QByteArray ProcessIdBytes();
// True when the drop's internal format names this process.
bool FromThisProcess(const QMimeData* data);

}  // namespace dravo::ui
