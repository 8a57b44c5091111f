#include "foundation/utf8.h"

#include <cstdint>

namespace corvane {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

struct LeadByte {
  int continuationBytes = -1;  // -1: this byte never starts a well-formed sequence
  // The range allowed for the first continuation byte; the later ones are always 80..BF. The
  // narrower ranges are what exclude overlong forms, surrogates and values above U+10FFFF.
  std::uint8_t firstLow = 0x80;
  std::uint8_t firstHigh = 0xBF;
};

LeadByte classify(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {1};
  }
  if (lead == 0xE0) {
    return {2, 0xA0, 0xBF};
  }
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    return {2};
  }
  if (lead == 0xED) {
    return {2, 0x80, 0x9F};
  }
  if (lead == 0xF0) {
    return {3, 0x90, 0xBF};
  }
  if (lead >= 0xF1 && lead <= 0xF3) {
    return {3};
  }
  if (lead == 0xF4) {
    return {3, 0x80, 0x8F};
  }
  return {};
}

}  // namespace

std::string sanitizeUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t index = 0;
  while (index < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[index]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++index;
      continue;
    }
    const LeadByte kind = classify(lead);
    if (kind.continuationBytes < 0) {
      text += replacementCharacter;
      ++index;
      continue;
    }
    // Take continuation bytes while they fit; the first one that does not is not consumed, so it
    // is looked at again as a possible start of the next sequence.
    std::size_t end = index + 1;
    int taken = 0;
    while (taken < kind.continuationBytes && end < bytes.size()) {
      const auto next = static_cast<std::uint8_t>(bytes[end]);
      const std::uint8_t low = taken == 0 ? kind.firstLow : 0x80;
      const std::uint8_t high = taken == 0 ? kind.firstHigh : 0xBF;
      if (next < low || next > high) {
        break;
      }
      ++end;
      ++taken;
    }
    if (taken == kind.continuationBytes) {
      text.append(bytes.substr(index, end - index));
    } else {
      text += replacementCharacter;
    }
    index = end;
  }
  return text;
}

bool isValidUtf8(std::string_view bytes) {
  // Replacing changes the bytes at the first ill-formed sequence, and only there.
  return sanitizeUtf8(bytes) == bytes;
}

}  // namespace corvane
