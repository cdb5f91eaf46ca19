/*
 * Shows a fixed-size modal About box, builds the version string, and opens the help page in the
 * desktop's browser. OpenHelpPage tries the help copy installed beside the executable before the
 * one in the source tree, and does nothing when neither exists. The commit line and suffix appear
 * only when the build's commit macro is a non-empty string.
 */
#include "ui/about_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dravo_version.h"
#include "ui/ui_services.h"

namespace dravo::ui {

const char kHomePage[] = "https://dravoiso.org/";
const char kSupportMail[] = "mailto:support@dravoiso.org?subject=DravoISO%20Product%20Support";

void OpenHelpPage(const QString& anchor) {
  const QString app = QCoreApplication::applicationDirPath();
  QString page;
  // The first candidate that exists wins, so an installed copy is preferred. It is made canonical
  // so that the "/../" part is resolved before it becomes a file URL.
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

QString VersionText() {
  QString text = QStringLiteral(DRAVO_VERSION_TEXT);
  // The commit macro is a string literal, so testing its first character tests for emptiness, and
  // its text is joined to the suffix at compile time: "4.1 (build 0083)" stays as it is when the
  // macro is empty.
  if (*DRAVO_COMMIT) text += QStringLiteral(", commit " DRAVO_COMMIT);
  return text;
}

void ShowAboutBox(QWidget* parent) {
  // The dialog lives on the stack. The labels and button made with new are reparented to it
  // through the layouts, so they are deleted when it goes out of scope after exec returns.
  QDialog about(parent);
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
  auto* version = new QLabel(QStringLiteral("Version: " DRAVO_VERSION_TEXT));
  QFont vf(QStringLiteral("Arial"));
  vf.setBold(true);
  version->setFont(vf);
  auto* close = new QPushButton(QStringLiteral("Close"));
  QObject::connect(close, &QPushButton::clicked, &about, &QDialog::accept);
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addWidget(title, 1);
  layout->addLayout(top);
  layout->addWidget(version);
  if (*DRAVO_COMMIT) layout->addWidget(new QLabel(QStringLiteral("Commit " DRAVO_COMMIT)));
  layout->addStretch();
  layout->addWidget(close, 0, Qt::AlignRight);
  about.exec();
}

}  // namespace dravo::ui
