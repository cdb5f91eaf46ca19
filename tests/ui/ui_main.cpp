// The GUI tests run the real widgets on Qt's offscreen platform, with the
// settings in a private folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>

#include "support/fixtures.h"
#include "tests/ui/ui_test_support.h"
#include "ui/image_views.h"

namespace dravo::test {
void ClearSettings() {
  QSettings(QStringLiteral("DravoISO"), QStringLiteral("DravoISO")).clear();
}

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}
}  // namespace dravo::test

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  dravo::test::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  QApplication app(argc, argv);
  dravo::ui::SetUpIconTheme();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
