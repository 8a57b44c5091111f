// Turns arbitrary bytes into valid UTF-8 text, the way tool output is read, and tells valid text
// from the rest.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart (the Unicode recommendation): overlong forms, surrogates, values above U+10FFFF, stray
// continuation bytes and truncated sequences are all ill-formed. Valid text comes back unchanged.
std::string sanitizeUtf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 as above (ASCII is).
bool isValidUtf8(std::string_view bytes);

}  // namespace corvane
