// The engine's one mapping of platform errors: a file-system write refused for permission becomes
// `permissionDenied`, one that failed for space `insufficientSpace`, and so does a download whose
// own file ran out of space; everything else passes as it is.
#pragma once

#include <exception>

namespace corvane {

[[noreturn]] void rethrowAtEngineBoundary(const std::exception_ptr& error);

}  // namespace corvane
