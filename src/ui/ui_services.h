// Everything the window asks of the user or the desktop goes through one
// small interface: message boxes, file and folder choosers, and handing
// files to the desktop. Tests install a scripted implementation.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace dravo::ui {

enum Answer { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };
enum Buttons { kButtonsOk, kButtonsYesNo, kButtonsYesNoCancel };

// A file dialog's setup: title, filter in "Text(*.a;*.b)|*.a;*.b|..." form,
// default extension (appended to a name typed without one).
struct FileChoice {
  QString title;
  QString filter;
  QString default_extension;
};

class UiServices {
 public:
  virtual ~UiServices() = default;
  // Returns an Answer. A box of the caption "Information" carries the
  // information icon, others the warning icon (questions the question mark).
  virtual int Message(QWidget* owner, const QString& text, const QString& caption,
                      Buttons buttons = kButtonsOk) = 0;
  // Empty (or empty list) when cancelled.
  virtual QString OpenFile(QWidget* owner, const FileChoice& choice) = 0;
  virtual QStringList OpenFiles(QWidget* owner, const FileChoice& choice) = 0;
  virtual QString SaveFile(QWidget* owner, const FileChoice& choice) = 0;
  virtual QString ChooseFolder(QWidget* owner, const QString& title) = 0;
  // Opens a file, folder or web address with the desktop's default application.
  virtual void OpenWithDesktop(const QString& path_or_url) = 0;
  // Opens a file in the user's text editor.
  virtual void OpenInTextEditor(const QString& path) = 0;
};

// The services in use; the desktop's own unless a test set others.
UiServices& Ui();
void SetUi(UiServices* services);  // null restores the desktop's

// The application's names for the desktop (settings, desktop file). No
// display name: Qt would append it to every window title, and captions
// are shown as written.
void SetUpApplicationNames();

// The suffix a save dialog appends to a name typed without one: the
// default extension as written, without "*" and ".".
QString DefaultSuffix(const QString& default_extension);

// The message for an engine error code: its text, then on a second line the
// cause recorded on this thread (the path and the system's reason), if any.
QString ErrorMessage(int code);

// Lines of a message listing items, at most `limit` of them and a count
// of the rest.
QString ListLines(const QStringList& lines, int limit = 40);

// A text shown where Qt reads "&" as a mnemonic (menu items, buttons).
QString EscapeMnemonics(const QString& text);

// "Text(*.a;*.b)|*.a;*.b|All Files(*.*)|*.*" -> Qt's name filters.
QString QtNameFilters(const QString& filter);

}  // namespace dravo::ui
