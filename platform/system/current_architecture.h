// The processor family this machine needs, decided from this machine's own translation flag.
#pragma once

#include "foundation/architecture.h"

namespace corvane::platform {

// MacArchitecture::current() bound to readTranslationFlag(); fails with `unsupported`.
MacArchitecture currentArchitecture();

}  // namespace corvane::platform
