/*
 * Parses the address strictly, so that text which is no valid URL returns false without reaching
 * the desktop.
 */
#include "platform/qt/url_opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace corvane::platform {

bool openURL(const Url& url) {
  const QUrl address(QString::fromStdString(url.absoluteString()), QUrl::StrictMode);
  return address.isValid() && QDesktopServices::openUrl(address);
}

}  // namespace corvane::platform
