// The language the interface speaks, told to Qt: the application's default locale, which
// assistive technology is given as the application's locale, and the direction the language is
// read in, which mirrors the layout of every widget for a right-to-left language.
#pragma once

#include <string_view>

namespace corvane::platform {

// `language` is a tag as the strings tables name it ("de", "pt", "zh-tw").
void useInterfaceLanguage(std::string_view language);

}  // namespace corvane::platform
