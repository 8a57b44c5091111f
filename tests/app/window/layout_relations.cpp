#include "tests/app/window/layout_relations.h"

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

// The bottom edge as the layout relations count it (Qt's bottom() is the last row inside).
int bottomOf(const QRect& frame) {
  return frame.y() + frame.height();
}
int rightOf(const QRect& frame) {
  return frame.x() + frame.width();
}

struct Frames {
  QRect status;
  QRect bar;
  QRect quit;
  QRect retry;
  QRect row;
  QSize content;
};

Frames framesOf(InstallerWindow& window) {
  return {
      window.status().geometry(), window.progressIndicator().geometry(), window.quit().geometry(),
      window.retry().geometry(),  window.window().buttonRowGeometry(),   window.window().size()};
}

}  // namespace

bool relationsHold(InstallerWindow& window) {
  const Frames f = framesOf(window);
  return f.status.x() == 24 && rightOf(f.status) == f.content.width() - 24 && f.status.y() == 23 &&
         f.bar.x() == f.status.x() && rightOf(f.bar) == rightOf(f.status) &&
         f.bar.y() >= bottomOf(f.status) + 12 && bottomOf(f.bar) == f.row.y() - 16 &&
         rightOf(f.row) == rightOf(f.status) && bottomOf(f.row) == f.content.height() - 17 &&
         f.retry.x() - rightOf(f.quit) == 10 && f.quit.center().y() == f.retry.center().y() &&
         f.quit.x() >= 24 && f.content.width() == window.window().requiredContentWidth() &&
         f.content.width() >= 440 && f.content.width() <= window.window().widthBound() &&
         f.content.height() >= 166;
}

void expectRelations(InstallerWindow& window, const std::string& name) {
  const Frames f = framesOf(window);
  // 440 wide, or wider within the bound where the texts need it.
  EXPECT_GE(f.content.width(), 440) << name;
  EXPECT_LE(f.content.width(), window.window().widthBound()) << name;
  EXPECT_EQ(f.content.width(), window.window().requiredContentWidth()) << name;
  EXPECT_GE(f.content.height(), 166) << name;
  EXPECT_EQ(f.status.x(), 24) << name;
  EXPECT_EQ(rightOf(f.status), f.content.width() - 24) << name;
  EXPECT_EQ(f.status.width(), f.content.width() - 48) << name;
  EXPECT_EQ(f.status.y(), 23) << name;
  EXPECT_EQ(f.bar.x(), f.status.x()) << name;
  EXPECT_EQ(rightOf(f.bar), rightOf(f.status)) << name;
  EXPECT_GE(f.bar.y(), bottomOf(f.status) + 12) << name;
  EXPECT_EQ(bottomOf(f.bar), f.row.y() - 16) << name;
  EXPECT_EQ(rightOf(f.row), rightOf(f.status)) << name;
  EXPECT_EQ(bottomOf(f.row), f.content.height() - 17) << name;
  // Quit stands to the left of Retry, 10 points apart, both centred on the row.
  EXPECT_EQ(f.retry.x() - rightOf(f.quit), 10) << name;
  EXPECT_EQ(f.quit.center().y(), f.retry.center().y()) << name;
  EXPECT_GT(f.quit.width(), 0) << name;
  EXPECT_GT(f.retry.width(), 0) << name;
  // Nothing sticks out of the content: both buttons stand within the margins.
  EXPECT_GE(f.quit.x(), 24) << name;
  EXPECT_LE(rightOf(f.retry), f.content.width() - 24) << name;
}

}  // namespace corvane::testing
