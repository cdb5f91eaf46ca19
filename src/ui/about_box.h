// The About box, the help pages and the project's addresses.
#pragma once

#include <QString>

class QWidget;

namespace dravo::ui {

// The project's own addresses (also named on the help page).
extern const char kHomePage[];
extern const char kSupportMail[];

// The version as --version and the About box show it: "4.1 (build 0083)",
// followed by ", commit HASH" in a build from a git checkout.
QString VersionText();
void ShowAboutBox(QWidget* parent);
// The installed help page (or the one in the source tree), at `anchor`
// when one is given, with the desktop's browser.
void OpenHelpPage(const QString& anchor);

}  // namespace dravo::ui
