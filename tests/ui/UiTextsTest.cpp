// The desktop program's own texts that come from the build, pinned as literals.
#include <QLabel>
#include <gtest/gtest.h>

#include "ui/app/Dialogs.h"
#include "ui/app/MainFrame.h"

namespace corvane::test {
namespace {

TEST(UiTexts, TheCaptionCarriesTheBuildsVersionAndTheAboutBoxKeepsItsOwn) {
  EXPECT_EQ(ui::FrameCaption(), "Corvane Version 1.3.7 Build 970708");
  ui::AboutDialog about;
  QStringList labels;
  for (const QLabel* l : about.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("Corvane Version 1.3.6 Build 970708")))
      << labels.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Corvane"));
}

}  // namespace
}  // namespace corvane::test
