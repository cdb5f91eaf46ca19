// The Properties dialog tells which of an image's trees the window shows.
#include <gtest/gtest.h>

#include <QLabel>

#include "engine/control.h"
#include "support/fixtures.h"
#include "ui/properties_dialog.h"

namespace dravo {
namespace {

// Builds the dialog with no parent over the image and reads its tree label, so each check sees the
// text the dialog derives from the image's latest open.
std::string TreeShown(DravoISOControl& image) {
  ui::PropertiesDialog d(nullptr, &image);
  return d.tree_label()->text().toStdString();
}

TEST(PropertiesDialog, TellsWhichTreeIsShown) {
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "no genisoimage";
  test::TempDir dir;
  test::MakeSampleIso(dir);
  const std::string bridge = dir / "bridge.iso";
  // With -udf, -J and -R, one image carries UDF, Joliet and Rock Ridge trees over the same files,
  // so it can be opened through each of them.
  ASSERT_EQ(test::Run("genisoimage -quiet -udf -J -R -o " + test::Quote(bridge) + " " +
                      test::Quote(dir / "sample-src")),
            0);
  DravoISOControl image;
  ASSERT_EQ(image.OpenImage(bridge), 0);
  EXPECT_EQ(TreeShown(image), "ISO 9660 with Rock Ridge names");
  // tree_source is set before each reopen, so the label names the tree that open loaded.
  image.tree_source = TreeSource::kUdf;
  ASSERT_EQ(image.OpenImage(bridge), 0);
  EXPECT_EQ(TreeShown(image), "UDF 1.02 (the files of the image's UDF file system)");
  image.tree_source = TreeSource::kJoliet;
  ASSERT_EQ(image.OpenImage(bridge), 0);
  EXPECT_EQ(TreeShown(image), "Joliet");
  DravoISOControl fresh;
  fresh.NewImage();
  EXPECT_EQ(TreeShown(fresh), "A new image");
}

}  // namespace
}  // namespace dravo
