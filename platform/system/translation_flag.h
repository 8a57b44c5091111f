// Whether this process runs on an Arm machine although it may be an x86-64 program: the value
// behind the processor decision of MacArchitecture::current().
#pragma once

#include "foundation/architecture.h"

namespace corvane::platform {

// 1 when the machine is Arm (an x86-64 build translated there, or a native Arm build), 0 when it
// is not; the errno when the kernel cannot be asked.
TranslationFlagRead readTranslationFlag();

}  // namespace corvane::platform
