/*
 * Passes the reader function itself, not a value read beforehand, to MacArchitecture::current().
 */
#include "platform/system/current_architecture.h"

#include "platform/system/translation_flag.h"

namespace corvane::platform {

MacArchitecture currentArchitecture() {
  return MacArchitecture::current(readTranslationFlag);
}

}  // namespace corvane::platform
