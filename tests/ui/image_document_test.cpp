// The window's image document on its own: the hooks around a change of
// image, in their order, and what a failed open or a declined question
// leaves.
#include <gtest/gtest.h>

#include <QWidget>
#include <string>
#include <vector>

#include "engine/control.h"
#include "support/fixtures.h"
#include "tests/ui/ui_test_support.h"
#include "ui/image_document.h"

namespace dravo {
namespace {

TEST(ImageDocumentTest, ChangesOfImageRunTheHooksAroundTheSwap) {
  test::TempDir dir;
  test::ScriptedUi ui;
  QWidget owner;
  std::vector<std::string> events;
  ui::ImageDocument* document = nullptr;
  ui::ImageDocument::Hooks hooks;
  // Each hook notes the image the document holds when it runs.
  hooks.releasing = [&] { events.push_back("releasing " + document->image().ImagePath()); };
  hooks.installed = [&] { events.push_back("installed " + document->image().ImagePath()); };
  hooks.opened = [&](const QString& path) { events.push_back("opened " + path.toStdString()); };
  ui::ImageDocument doc(&owner, hooks);
  document = &doc;
  EXPECT_TRUE(doc.image().IsImageOpen());  // a new image from the start
  EXPECT_TRUE(events.empty());

  // Not an image: the error, no hook, the new image stays.
  test::WriteText(dir / "x.iso", "nothing");
  EXPECT_FALSE(doc.Open(QString::fromStdString(dir / "x.iso"), true));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "ERROR");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(doc.image().ImagePath(), "");
  EXPECT_TRUE(doc.image().IsImageOpen());

  const std::string iso = test::MakeSampleIso(dir);
  ASSERT_TRUE(doc.Open(QString::fromStdString(iso), true));
  EXPECT_EQ(events, (std::vector<std::string>{"opened " + iso, "releasing ", "installed " + iso}));
  events.clear();
  ASSERT_TRUE(doc.Open(QString::fromStdString(iso), false));  // not for the recent list
  EXPECT_EQ(events, (std::vector<std::string>{"releasing " + iso, "installed " + iso}));

  // An unmodified image makes way for a new one without a question.
  events.clear();
  doc.New();
  EXPECT_EQ(events, (std::vector<std::string>{"releasing " + iso, "installed "}));
  EXPECT_EQ(ui.messages.size(), 1u);

  // A modified one asks first: Cancel keeps it and its edits, No drops them.
  doc.image().SetModified(true);
  events.clear();
  ui.answers = {ui::kAnswerCancel};
  doc.New();
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].text, "Do you want to save new image file?");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(doc.image().IsModified());
  ui.answers = {ui::kAnswerNo};
  doc.New();
  EXPECT_EQ(events, (std::vector<std::string>{"releasing ", "installed "}));
  EXPECT_FALSE(doc.image().IsModified());
}

}  // namespace
}  // namespace dravo
