// Every shipped text renders with real glyphs in the window's font: laid out as the window lays
// out its status, no glyph of any run is the font's missing-glyph box (glyph index 0). The fonts
// that make this hold are among the project's Debian packages (a CJK font for ja, ko and zh).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <vector>

#include "app/configuration/locale_tables.h"
#include "tests/app/window/window_fixture.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

// The characters of `text` that the font (with Qt's fallbacks) has no glyph for.
std::string missingGlyphs(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(InstallerWindowWidget::statusWidth);
  }
  layout.endLayout();
  int boxes = 0;
  std::vector<QRawFont> fonts;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    fonts.push_back(run.rawFont());
    for (const quint32 glyph : run.glyphIndexes()) {
      boxes += glyph == 0 ? 1 : 0;
    }
  }
  if (boxes == 0) {
    return "";
  }
  // Name the characters that none of the fonts used has.
  std::string missing = std::to_string(boxes) + " missing glyphs:";
  for (const uint character : text.toUcs4()) {
    const bool covered = std::any_of(fonts.begin(), fonts.end(), [&](const QRawFont& raw) {
      return raw.supportsCharacter(character);
    });
    if (!covered) {
      missing += " U+" + QString::number(character, 16).toUpper().toStdString();
    }
  }
  return missing;
}

TEST(GlyphCoverage, EveryShippedTextHasRealGlyphs) {
  const auto tables = decodeLocaleTables(testing::readFile(CORVANE_INSTALLER_LOCALES));
  // The font the window shows its texts in.
  testing::WindowFixture fixture;
  const QFont font = fixture.window->status().font();
  for (const auto& [language, table] : tables) {
    for (const auto& [key, text] : table.texts()) {
      const std::string shown =
          key == "downloading" ? InstallerWindow::formatDownloadStatus(text, 42, 3500000.0) : text;
      EXPECT_EQ(missingGlyphs(QString::fromStdString(shown), font), "")
          << language << "/" << key << ": " << shown;
    }
  }
}

TEST(GlyphCoverage, AMissingGlyphIsSeen) {
  // A private-use character no font of the system has: the check finds it.
  testing::WindowFixture fixture;
  EXPECT_NE(
      missingGlyphs(QString::fromUtf8("Corvane \xF3\xB0\x80\x81"), fixture.window->status().font()),
      "");
}

}  // namespace
}  // namespace corvane
