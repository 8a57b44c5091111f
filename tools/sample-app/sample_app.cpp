// The sample desktop application: one small window that shows its version, open until closed.
// Built in variants (cmake/AppBundle.cmake): the ordinary window, one that ends at once, and one
// that first records its arguments next to its bundle.
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#ifndef CORVANE_SAMPLE_VERSION
#error "CORVANE_SAMPLE_VERSION must name the version"
#endif
#ifndef CORVANE_SAMPLE_BEHAVIOUR
#define CORVANE_SAMPLE_BEHAVIOUR 0
#endif

namespace {

constexpr int behaviourWindow = 0;
constexpr int behaviourExit = 1;
constexpr int behaviourRecord = 2;

// Contents/MacOS/<executable> inside the bundle.
std::filesystem::path ownBundle() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : executable.parent_path().parent_path().parent_path();
}

// Written whole and then renamed, so that whoever waits for the file never reads half of it.
bool recordArguments(int argc, char** argv) {
  const auto bundle = ownBundle();
  if (bundle.empty()) {
    return false;
  }
  const std::filesystem::path record = bundle.string() + ".arguments";
  const std::filesystem::path partial = bundle.string() + ".arguments.partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    for (int index = 1; index < argc; ++index) {
      out << argv[index] << '\n';
    }
    if (!out.flush()) {
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(partial, record, error);
  return !error;
}

// Without a display and without a chosen platform plugin the window is drawn offscreen, so the
// application also runs on a build machine.
void chooseOffscreenWithoutDisplay(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    if (std::string(argv[index]) == "-platform") {
      return;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (CORVANE_SAMPLE_BEHAVIOUR == behaviourExit) {
    return 0;
  }
  if (CORVANE_SAMPLE_BEHAVIOUR == behaviourRecord && !recordArguments(argc, argv)) {
    return 1;
  }
  static_assert(behaviourWindow == 0);

  chooseOffscreenWithoutDisplay(argc, argv);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setApplicationVersion(QStringLiteral(CORVANE_SAMPLE_VERSION));

  QWidget window;
  window.setWindowTitle(QStringLiteral("Corvane"));
  auto* layout = new QVBoxLayout(&window);  // owned by the window
  // The icon the bundle carries (the sample app's own builds do; test variants need none).
  const QIcon icon(
      QString::fromStdString((ownBundle() / "Contents/Resources/Corvane.png").string()));
  if (!icon.isNull()) {
    QApplication::setWindowIcon(icon);
    auto* picture = new QLabel(&window);
    picture->setPixmap(icon.pixmap(64, 64));
    layout->addWidget(picture);
  }
  layout->addWidget(new QLabel(QStringLiteral("Corvane"), &window));
  layout->addWidget(
      new QLabel(QStringLiteral("Version %1").arg(QApplication::applicationVersion()), &window));
  if (QApplication::arguments().contains(QStringLiteral("--corvane-preview-first-launch"))) {
    layout->addWidget(new QLabel(QStringLiteral("First launch of a preview release"), &window));
  }
  window.resize(320, 120);
  window.show();
  return QApplication::exec();
}
