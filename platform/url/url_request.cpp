/*
 * Treats the header list as a small map whose names ignore case; value() returns the first match,
 * while removeValue() drops them all.
 */
#include "platform/url/url_request.h"

#include <algorithm>
#include <cctype>

namespace corvane::platform {
namespace {

bool sameField(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // std::tolower is undefined for negative values, which a plain char above 127 may have; hence
    // the casts.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

void UrlRequest::setValue(std::string value, std::string_view field) {
  // The replaced field moves to the end: setting A in the list A, B gives B, A.
  removeValue(field);
  headerFields.emplace_back(std::string(field), std::move(value));
}

std::optional<std::string> UrlRequest::value(std::string_view field) const {
  for (const auto& [name, value] : headerFields) {
    if (sameField(name, field)) {
      return value;
    }
  }
  return std::nullopt;
}

void UrlRequest::removeValue(std::string_view field) {
  std::erase_if(headerFields, [field](const auto& entry) { return sameField(entry.first, field); });
}

}  // namespace corvane::platform
