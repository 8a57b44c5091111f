/*
 * Fills a SystemServices with the platform's own functions. They are assigned, not called, so
 * building it queries nothing.
 */
#include "platform/system_services.h"

#include "platform/apps/application_launcher.h"
#include "platform/apps/running_applications.h"
#include "platform/system/free_space.h"
#include "platform/system/kernel_release.h"
#include "platform/system/translation_flag.h"

namespace corvane::platform {

SystemServices SystemServices::live() {
  SystemServices services;
  // The platform:: prefix is needed: inside this member function the bare name would find the
  // member of the same name.
  services.readTranslationFlag = platform::readTranslationFlag;
  services.freeBytes = platform::availableBytes;
  services.kernelRelease = platform::readKernelRelease;
  services.countRunningApplications = platform::countRunningApplications;
  services.openApplication = platform::openApplication;
  return services;
}

}  // namespace corvane::platform
