#include "platform/system_services.h"

#include "platform/system/free_space.h"
#include "platform/system/kernel_release.h"
#include "platform/system/translation_flag.h"

namespace corvane::platform {

SystemServices SystemServices::live() {
  SystemServices services;
  services.readTranslationFlag = platform::readTranslationFlag;
  services.freeBytes = platform::availableBytes;
  services.kernelRelease = platform::readKernelRelease;
  // countRunningApplications and openApplication belong to the applications facility
  // (platform/apps), which assigns them here.
  return services;
}

}  // namespace corvane::platform
