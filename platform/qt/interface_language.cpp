#include "platform/qt/interface_language.h"

#include <QGuiApplication>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace corvane::platform {

void useInterfaceLanguage(std::string_view language) {
  // As Qt spells a locale: language in lower case, a region in upper case, a script in title case.
  QStringList parts = QString::fromUtf8(language.data(), static_cast<qsizetype>(language.size()))
                          .split(QLatin1Char('-'), Qt::SkipEmptyParts);
  for (qsizetype index = 0; index < parts.size(); ++index) {
    QString& part = parts[index];
    if (index == 0) {
      part = part.toLower();
    } else if (part.size() == 4) {
      part = part.left(1).toUpper() + part.mid(1).toLower();
    } else {
      part = part.toUpper();
    }
  }
  const QLocale locale(parts.join(QLatin1Char('_')));
  QLocale::setDefault(locale);
  QGuiApplication::setLayoutDirection(locale.textDirection());
}

}  // namespace corvane::platform
