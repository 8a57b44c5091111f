#include "platform/qt/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace corvane::platform {
namespace {

constexpr int handOverTimeoutMs = 2000;
constexpr char reopenMessage[] = "reopen\n";

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor) {
  struct ucred peer {};
  socklen_t length = sizeof peer;
  return descriptor >= 0 &&
         ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
         length == sizeof peer && peer.uid == ::geteuid();
}

}  // namespace

SingleInstance::SingleInstance(const QString& key) {
  const auto digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
  name_ = QStringLiteral("corvane-installer-%1-%2")
              .arg(::geteuid())
              .arg(QString::fromLatin1(digest.left(32)));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim(std::function<void()> onReopen) {
  if (handOver()) {
    return false;
  }
  onReopen_ = std::move(onReopen);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::AbstractNamespaceOption);
  QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { acceptPending(); });
  if (server_->listen(name_)) {
    return true;
  }
  server_.reset();
  // Another launch may have started listening since the first look.
  return !handOver();
}

void SingleInstance::release() {
  server_.reset();
}

bool SingleInstance::handOver() const {
  QLocalSocket socket;
  socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
  socket.connectToServer(name_);
  if (!socket.waitForConnected(handOverTimeoutMs)) {
    return false;
  }
  // A name squatted by another user's process must not keep this user's installer from running.
  if (!peerIsThisUser(socket.socketDescriptor())) {
    socket.abort();
    return false;
  }
  socket.write(reopenMessage, sizeof reopenMessage - 1);
  const bool sent = socket.waitForBytesWritten(handOverTimeoutMs) || socket.bytesToWrite() == 0;
  socket.disconnectFromServer();
  return sent;
}

void SingleInstance::acceptPending() {
  while (QLocalSocket* connection = server_->nextPendingConnection()) {
    // The server parents its connections; each goes once it has closed.
    QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    if (!peerIsThisUser(connection->socketDescriptor())) {
      connection->abort();
      continue;
    }
    const auto readMessage = [this, connection] {
      if (connection->bytesAvailable() < static_cast<qint64>(sizeof reopenMessage - 1)) {
        return;
      }
      const QByteArray message = connection->read(sizeof reopenMessage - 1);
      connection->disconnectFromServer();
      if (message == reopenMessage && onReopen_) {
        onReopen_();
      }
    };
    QObject::connect(connection, &QLocalSocket::readyRead, connection, readMessage);
    readMessage();  // the message may be buffered already
  }
}

}  // namespace corvane::platform
