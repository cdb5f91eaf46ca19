/*
 * Puts the program's dialogs and desktop hand-offs behind the UiServices interface and adds the
 * text helpers they use. Ui() returns whatever SetUi installed, else a function-local
 * DesktopServices built on Qt message boxes, file dialogs and QDesktopServices; SetUi(nullptr)
 * brings the desktop one back. File dialogs take filters in the classic "description|patterns|..."
 * form, which QtNameFilters turns into Qt's ";;" list.
 */
#include "ui/ui_services.h"

#include "base/errors.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>

namespace dravo::ui {

namespace {

class DesktopServices final : public UiServices {
 public:
  int Message(QWidget* owner, const QString& text, const QString& caption,
              Buttons buttons) override {
    // OK-only messages: the caption "Information" picks an information box, any other a warning;
    // the answer is always kAnswerOk.
    if (buttons == kButtonsOk) {
      if (caption == QLatin1String("Information"))
        QMessageBox::information(owner, caption, text);
      else
        QMessageBox::warning(owner, caption, text);
      return kAnswerOk;
    }
    QMessageBox::StandardButtons offered = QMessageBox::Yes | QMessageBox::No;
    // Cancel is offered only for the three-button choice; any answer other than Yes or No, such as
    // a box closed without choosing, maps to kAnswerCancel.
    if (buttons == kButtonsYesNoCancel) offered |= QMessageBox::Cancel;
    const auto answer = QMessageBox::question(owner, caption, text, offered);
    return answer == QMessageBox::Yes  ? kAnswerYes
           : answer == QMessageBox::No ? kAnswerNo
                                       : kAnswerCancel;
  }
  QString OpenFile(QWidget* owner, const FileChoice& c) override {
    return QFileDialog::getOpenFileName(owner, c.title, QString(), QtNameFilters(c.filter));
  }
  QStringList OpenFiles(QWidget* owner, const FileChoice& c) override {
    return QFileDialog::getOpenFileNames(owner, c.title, QString(), QtNameFilters(c.filter));
  }
  QString SaveFile(QWidget* owner, const FileChoice& c) override {
    QFileDialog dialog(owner, c.title, QString(), QtNameFilters(c.filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without extension gets the default one, e.g. "*.iso" adds "iso".
    dialog.setDefaultSuffix(DefaultSuffix(c.default_extension));
    // Cancelling, or accepting with no selection, returns an empty path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().front();
  }
  QString ChooseFolder(QWidget* owner, const QString& title) override {
    return QFileDialog::getExistingDirectory(owner, title);
  }
  void OpenWithDesktop(const QString& path_or_url) override {
    // Text containing "://" or starting with "mailto:" is a URL; anything else, even a relative
    // path, is a local file.
    const QUrl url = path_or_url.contains(QStringLiteral("://")) ||
                             path_or_url.startsWith(QStringLiteral("mailto:"))
                         ? QUrl(path_or_url)
                         : QUrl::fromLocalFile(path_or_url);
    QDesktopServices::openUrl(url);
  }
  void OpenInTextEditor(const QString& path) override {
    // $VISUAL or $EDITOR when they name a program, else a desktop text editor.
    const auto env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {QStringLiteral("VISUAL"), QStringLiteral("EDITOR")}) {
      const QString program = env.value(name);
      // The whole value is looked up as one program name, so one carrying arguments such as "emacs
      // -nw" is not found and is skipped.
      if (!program.isEmpty() && !QStandardPaths::findExecutable(program).isEmpty() &&
          QProcess::startDetached(program, {path}))
        return;
    }
    // Tried in this order; the first found and started wins.
    for (const char* editor : {"gnome-text-editor", "gedit", "kate", "kwrite", "mousepad", "xed"})
      if (!QStandardPaths::findExecutable(QString::fromLatin1(editor)).isEmpty() &&
          QProcess::startDetached(QString::fromLatin1(editor), {path}))
        return;
    // Last resort: the desktop's default handler for the file.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }
};

DesktopServices& Desktop() {
  // Built on first use and kept for the process's life.
  static DesktopServices services;
  return services;
}

UiServices* g_services = nullptr;

}  // namespace

UiServices& Ui() {
  return g_services ? *g_services : Desktop();
}
void SetUi(UiServices* services) {
  g_services = services;
}

void SetUpApplicationNames() {
  QApplication::setApplicationName(QStringLiteral("DravoISO"));
  QApplication::setOrganizationName(QStringLiteral("DravoISO"));
  QApplication::setDesktopFileName(QStringLiteral("org.dravoiso.DravoISO"));
}

QString DefaultSuffix(const QString& default_extension) {
  QString ext = default_extension;
  // Strips every '*' and '.', so "*.iso" becomes "iso".
  return ext.remove(QLatin1Char('*')).remove(QLatin1Char('.'));
}

QString EscapeMnemonics(const QString& text) {
  QString escaped = text;
  // Doubles each '&' so Qt shows it literally instead of making the next letter a shortcut.
  return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString QtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  // Parts pair up as description then patterns, and an unpaired last part is dropped: "ISO
  // Image(*.iso)|*.iso|All Files|*.*" gives "ISO Image (*.iso);;All Files (*)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns)
      if (p == QStringLiteral("*.*")) p = QStringLiteral("*");
    // The classic descriptions carry their patterns already, as in
    // "ISO Image(*.iso)": Qt's own pattern list takes their place.
    QString description = parts[i];
    const qsizetype open = description.lastIndexOf(QLatin1Char('('));
    // Only a description ending in parentheses that hold a '*', not at its start, loses its own
    // pattern text.
    if (open > 0 && description.endsWith(QLatin1Char(')')) &&
        description.indexOf(QLatin1Char('*'), open) > open)
      description = description.left(open).trimmed();
    filters << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                   QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

QString ErrorMessage(int code) {
  QString text = QString::fromStdString(ErrorDescription(code));
  const std::string detail = FailureDetail();
  // The last failure's detail, when there is one, follows on its own line.
  if (!detail.empty()) text += QLatin1Char('\n') + QString::fromStdString(detail);
  return text;
}

QString ListLines(const QStringList& lines, int limit) {
  QStringList shown = lines.mid(0, limit);
  // Twelve lines with a limit of ten show ten, then "... and 2 more".
  if (lines.size() > limit) shown << QStringLiteral("... and %1 more").arg(lines.size() - limit);
  return shown.join(QLatin1Char('\n'));
}

}  // namespace dravo::ui
