/*
 * Checks that one launch per key holds the claim, that later launches hand over to it, and that
 * another user can neither trigger a hand-over nor keep the installer from running. The first test
 * plays all launches inside one process. The tests with a foreign user fork a child that switches
 * to uid 65534 and speaks to the raw socket under the name serverName() gives; they are skipped
 * without root.
 */
#include "platform/qt/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <QUuid>
#include <cstring>

namespace corvane::platform {
namespace {

// The random part keeps a test from meeting the claim of another test or of a parallel run.
QString uniqueKey() {
  return QStringLiteral("/test/%1/Corvane Installer.app").arg(QUuid::createUuid().toString());
}

TEST(SingleInstance, ASecondLaunchHandsOverAndTheFirstComesForward) {
  const QString key = uniqueKey();
  int reopened = 0;
  SingleInstance first(key);
  ASSERT_TRUE(first.claim([&] { ++reopened; }));

  SingleInstance second(key);
  EXPECT_FALSE(second.claim([] { ADD_FAILURE() << "the second instance never runs"; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return reopened == 1; }, 60000));

  SingleInstance third(key);
  EXPECT_FALSE(third.claim({}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return reopened == 2; }, 60000));

  // An instance that has let go takes no more hand-overs.
  first.release();
  SingleInstance afterwards(key);
  EXPECT_TRUE(afterwards.claim({}));
  EXPECT_EQ(reopened, 2);

  // Another bundle is another installation.
  SingleInstance other(uniqueKey());
  EXPECT_TRUE(other.claim({}));
  EXPECT_NE(other.serverName(), first.serverName());
  EXPECT_TRUE(first.serverName().contains(QString::number(::geteuid())));
}

// A child process that runs as nobody; returns its pid, or -1 when this process cannot switch.
template <class Body>
pid_t asNobody(Body body) {
  if (::geteuid() != 0) {
    return -1;
  }
  // The child is a copy of the test process, so it leaves through _exit: a normal return would run
  // the remaining tests and exit handlers a second time.
  const pid_t child = ::fork();
  if (child == 0) {
    // Groups go first, since a process that has given up root may no longer change them.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(3);
    }
    ::_exit(body());
  }
  return child;
}

sockaddr_un abstractAddress(const QString& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = name.toUtf8();
  // The zero byte left at sun_path[0] marks a Linux abstract name, which has no file. The length
  // must end right after the name, because each counted byte belongs to it: 20 bytes of name give
  // the offset of sun_path plus 21. The copy is unchecked, so the name has to fit behind that zero
  // byte.
  std::memcpy(address.sun_path + 1, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + bytes.size());
  return address;
}

// Waits for the child while the loop runs; its exit status.
int exitStatusOf(pid_t child) {
  int status = 0;
  // WNOHANG polls instead of blocking, so the loop can serve the child's connection in the
  // meantime. A child ended by a signal yields -1.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60000));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, AnotherUserCannotBringItForward) {
  const QString key = uniqueKey();
  int reopened = 0;
  SingleInstance first(key);
  ASSERT_TRUE(first.claim([&] { ++reopened; }));
  const QString name = first.serverName();
  const pid_t child = asNobody([&] {
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(name, length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      return 4;
    }
    const char message[] = "reopen\n";
    return ::write(fd, message, sizeof message - 1) == sizeof message - 1 ? 0 : 5;
  });
  if (child < 0) {
    GTEST_SKIP() << "needs root to run a client as uid 65534";
  }
  ASSERT_EQ(exitStatusOf(child), 0) << "the foreign client connected and wrote";
  // A launch of the same user still gets through afterwards, so the loop has seen both.
  SingleInstance again(key);
  EXPECT_FALSE(again.claim({}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return reopened >= 1; }, 60000));
  // Leaves time for a second, unwanted call to show up before the count is compared.
  QTest::qWait(50);
  EXPECT_EQ(reopened, 1);
}

TEST(SingleInstance, ANameHeldByAnotherUserDoesNotStopTheInstaller) {
  const QString key = uniqueKey();
  // Never claims; it only tells which name the installer will use for this key.
  SingleInstance probe(key);
  const QString name = probe.serverName();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = asNobody([&] {
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(name, length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 8) != 0) {
      return 4;
    }
    (void)!::write(ready[1], "x", 1);
    ::pause();  // holds the name until killed
    return 0;
  });
  if (child < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    GTEST_SKIP() << "needs root to hold the name as uid 65534";
  }
  ::close(ready[1]);
  // With the parent's write end closed, a child that fails before writing leaves the pipe at end
  // of file, so the read returns 0 and the assertion fails instead of hanging.
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the squatter is listening";
  ::close(ready[0]);
  SingleInstance installer(key);
  EXPECT_TRUE(installer.claim({})) << "runs, without hand-overs";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace corvane::platform
