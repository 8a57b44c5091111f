// Lets tests read and seed the installer's working area. Every accessor runs on the actor and
// waits, so call them from the test thread, never from inside work already running on the actor.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "engine/installer.h"

namespace corvane {

struct MacInstallerTestAccess {
  static std::optional<std::filesystem::path> workingDirectory(MacInstaller& installer) {
    return installer.onActor([&] { return installer.workingArea_.folder_; });
  }
  static void setWorkingDirectory(MacInstaller& installer,
                                  std::optional<std::filesystem::path> directory) {
    installer.onActor([&] { installer.workingArea_.folder_ = std::move(directory); });
  }

  // A working directory as an attempt makes it: locked by the installer.
  static void setWorkingDirectory(MacInstaller& installer, platform::LockedDirectory directory) {
    installer.onActor([&] {
      installer.workingArea_.folder_ = directory.path();
      installer.workingArea_.folderLock_ = std::move(directory);
    });
  }

  static std::optional<InstallerManifest> previousManifest(MacInstaller& installer) {
    return installer.onActor([&] { return installer.workingArea_.manifest_; });
  }
  static void setPreviousManifest(MacInstaller& installer,
                                  std::optional<InstallerManifest> manifest) {
    installer.onActor([&] { installer.workingArea_.manifest_ = std::move(manifest); });
  }

  static std::shared_ptr<platform::ResumeData> resumeData(MacInstaller& installer) {
    return installer.onActor([&] { return installer.workingArea_.resumeData_; });
  }
  static void setResumeData(MacInstaller& installer,
                            std::shared_ptr<platform::ResumeData> resumeData) {
    installer.onActor([&] { installer.workingArea_.resumeData_ = std::move(resumeData); });
  }
};

}  // namespace corvane
