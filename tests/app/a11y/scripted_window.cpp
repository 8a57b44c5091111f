// The installer's window with an installer that does what its standard input says, for the tests
// that meet the window as assistive technology does. One command a line; each is answered on
// standard output with "done <command>" once the window has shown its effect:
//   report checking | verifying | installing
//   report downloading [PERCENT [BYTES_PER_SECOND]]
//   fail KEY          the attempt ends with the failure of that key (failed, closeApp, outdated...)
//   succeed           the attempt ends well, and the installer quits
// The strings are the shipped table of the language given as the first argument; a second one sets
// the desktop's font to that many points, as a desktop's text-size setting does.
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QSocketNotifier>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/configuration/locale_tables.h"
#include "app/window/installer_window.h"
#include "foundation/failure.h"
#include "platform/qt/application.h"
#include "platform/qt/interface_language.h"

#if defined(__SANITIZE_THREAD__)
// As for the window's test programs: Qt is not built with ThreadSanitizer, and its own threads
// synchronise in ways the sanitizer cannot see; what the installer's code does is still checked.
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}
#endif

namespace corvane {
namespace {

// The attempt that runs, reported to and ended from another thread, as the installer's actor does.
class ScriptedInstaller : public InstallationService {
 public:
  void install(ProgressCallback progress, std::stop_token /*cancellation*/,
               Completion completion) override {
    std::lock_guard lock(mutex_);
    progress_ = std::move(progress);
    completion_ = std::move(completion);
  }
  void cleanup(std::function<void()> done) override { std::thread(std::move(done)).detach(); }

  void report(const InstallerProgress& value) {
    ProgressCallback progress;
    {
      std::lock_guard lock(mutex_);
      progress = progress_;
    }
    if (progress) {
      std::thread([&] { progress(value); }).join();
    }
  }
  void end(std::exception_ptr error) {
    Completion completion;
    {
      std::lock_guard lock(mutex_);
      completion = std::exchange(completion_, nullptr);
      progress_ = nullptr;
    }
    if (completion) {
      std::thread([&] { completion(error); }).join();
    }
  }

 private:
  std::mutex mutex_;
  ProgressCallback progress_;
  Completion completion_;
};

std::optional<InstallerFailure> failureOf(const std::string& key) {
  return InstallerFailure::fromKey(key);
}

// Carries out one command; false for one it does not know.
bool perform(const std::string& line, ScriptedInstaller& installer) {
  std::istringstream words(line);
  std::string verb;
  std::string what;
  words >> verb >> what;
  if (verb == "report") {
    if (what == "checking") {
      installer.report(InstallerProgress::checking());
    } else if (what == "verifying") {
      installer.report(InstallerProgress::verifying());
    } else if (what == "installing") {
      installer.report(InstallerProgress::installing());
    } else if (what == "downloading") {
      std::int64_t percent = -1;
      double speed = -1;
      words >> percent >> speed;
      installer.report(InstallerProgress::downloading(
          percent >= 0 ? std::optional<std::int64_t>(percent) : std::nullopt,
          speed >= 0 ? std::optional<double>(speed) : std::nullopt));
    } else {
      return false;
    }
    return true;
  }
  if (verb == "fail") {
    const auto failure = failureOf(what);
    if (!failure) {
      return false;
    }
    installer.end(std::make_exception_ptr(InstallerFailureError(*failure, "scripted")));
    return true;
  }
  if (verb == "succeed") {
    installer.end(nullptr);
    return true;
  }
  return false;
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  using namespace corvane;
  QApplication qt(argc, argv);
  const std::string language = argc > 1 ? argv[1] : "en";
  if (argc > 2) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(std::stod(argv[2]));
    QApplication::setFont(font);
  }
  std::ifstream file(CORVANE_INSTALLER_LOCALES, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto tables = decodeLocaleTables(data);
  if (tables.find(language) == tables.end()) {
    std::cerr << "no table for " << language << " in " << CORVANE_INSTALLER_LOCALES << "\n";
    return 2;
  }
  platform::useInterfaceLanguage(language);
  platform::Application application;
  auto installer = std::make_unique<ScriptedInstaller>();
  ScriptedInstaller& script = *installer;
  InstallerWindow window(*Url::parse("https://corvane.app"), tables.find(language)->second,
                         std::move(installer), application, [](const Url&) { return false; });
  application.setDelegate(&window);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
      input.setEnabled(false);
      application.terminate();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(count));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!perform(line, script)) {
        std::cout << "unknown " << line << std::endl;
        continue;
      }
      // Answered once what the command posted to the main thread has run.
      application.mainThread().post([line] { std::cout << "done " << line << std::endl; });
    }
  });
  std::cout << "ready" << std::endl;
  const int status = application.run();
  application.setDelegate(nullptr);
  return status;
}
