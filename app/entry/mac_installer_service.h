// The window's installer in the program: the installer actor for the origin.
#pragma once

#include "app/window/installation_service.h"
#include "engine/installer.h"

namespace corvane {

class MacInstallerService final : public InstallationService {
 public:
  MacInstallerService(Url origin, InstallerEnvironment environment)
      : installer_(std::move(origin), std::move(environment)) {}

  void install(ProgressCallback progress, std::stop_token cancellation,
               Completion completion) override {
    installer_.enqueueInstall(std::move(progress), std::move(cancellation), std::move(completion));
  }
  void cleanup(std::function<void()> done) override { installer_.enqueueCleanup(std::move(done)); }

 private:
  MacInstaller installer_;
};

}  // namespace corvane
