// One running installer per user and bundle: a later launch hands over to the running one, which
// comes to the front, and ends. The hand-over uses a local socket in the abstract namespace whose
// name carries the user id; both sides check that the other runs as the same user.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace corvane::platform {

class SingleInstance {
 public:
  // `key` tells installations apart (the bundle's path).
  explicit SingleInstance(const QString& key);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Main thread, with a QCoreApplication. False when a running instance of the same user took the
  // hand-over (this launch should end). Otherwise this instance becomes the running one and
  // `onReopen` runs on the main thread for each later launch; when the name is held by another
  // user's process, this instance runs on without hand-overs.
  bool claim(std::function<void()> onReopen);

  // Stops taking hand-overs (the installer is ending): a later launch runs by itself.
  void release();

  const QString& serverName() const { return name_; }

 private:
  bool handOver() const;
  void acceptPending();

  QString name_;
  std::function<void()> onReopen_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace corvane::platform
