// The interface's language as Qt is told it: the default locale, which assistive technology reads
// as the application's, and the layout direction. A right-to-left language (none ships today; the
// table here is the test's own) mirrors the whole window: the text starts at the right, and the
// buttons stand at the left with Quit still first in reading order, to the right of Retry.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLocale>
#include <QStyle>
#include <QTest>

#include "foundation/failure.h"
#include "platform/qt/interface_language.h"
#include "tests/app/window/layout_relations.h"
#include "tests/app/window/window_fixture.h"

namespace corvane {
namespace {

using testing::WindowFixture;

// Speaks `language` for as long as it lives, then English again, as the other tests expect.
class SpokenLanguage {
 public:
  explicit SpokenLanguage(std::string_view language) { platform::useInterfaceLanguage(language); }
  ~SpokenLanguage() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  }
  SpokenLanguage(const SpokenLanguage&) = delete;
  SpokenLanguage& operator=(const SpokenLanguage&) = delete;
};

TEST(InterfaceLanguage, TheLocaleAndDirectionFollowTheTable) {
  struct Case {
    const char* table;
    const char* locale;
    Qt::LayoutDirection direction;
  };
  for (const Case& row :
       {Case{"en", "en_US", Qt::LeftToRight}, Case{"de", "de_DE", Qt::LeftToRight},
        Case{"ja", "ja_JP", Qt::LeftToRight}, Case{"zh-tw", "zh_TW", Qt::LeftToRight},
        Case{"pt", "pt_BR", Qt::LeftToRight}, Case{"he", "he_IL", Qt::RightToLeft},
        Case{"ar", "ar_EG", Qt::RightToLeft}}) {
    const SpokenLanguage language(row.table);
    EXPECT_EQ(QLocale().name().toStdString(), row.locale) << row.table;
    EXPECT_EQ(QGuiApplication::layoutDirection(), row.direction) << row.table;
  }
}

StringsTable hebrewStrings() {
  return StringsTable(std::map<std::string, std::string, std::less<>>{
      {"title", "מתקין Corvane"},
      {"retry", "נסה שוב"},
      {"quit", "יציאה"},
      {"checking", "מתכונן להתקנת Corvane…"},
      {"failed", "לא ניתן היה להתקין את Corvane. בדוק את החיבור לאינטרנט ונסה שוב."},
      {"downloadProgress", "התקדמות ההורדה"},
  });
}

TEST(InterfaceLanguage, ARightToLeftLanguageMirrorsTheWindow) {
  const SpokenLanguage language("he");
  WindowFixture fixture(hebrewStrings());
  auto& window = fixture.window->window();
  fixture.window->applicationDidFinishLaunching();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::failed, "refused by the test")));
  fixture.settle();
  ASSERT_TRUE(testing::eventually([&] { return testing::relationsHold(*fixture.window); }));
  EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
  // Every relation, mirrored.
  testing::expectRelations(*fixture.window, "right to left");
  const QRect status = fixture.window->status().geometry();
  const QRect quit = fixture.window->quit().geometry();
  const QRect retry = fixture.window->retry().geometry();
  EXPECT_EQ(status.x() + status.width(), window.width() - 24);
  EXPECT_EQ(retry.x(), 24) << "Retry at the left margin";
  EXPECT_EQ(quit.x() - (retry.x() + retry.width()), 10) << "Quit to the right of Retry";
  // The text starts at the right edge of its line.
  EXPECT_TRUE(QStyle::visualAlignment(Qt::RightToLeft, fixture.window->status().alignment()) &
              Qt::AlignRight);
  // The tab chain still begins with Quit, as it is read.
  EXPECT_EQ(fixture.window->quit().nextInFocusChain(), &fixture.window->retry());
}

}  // namespace
}  // namespace corvane
