// JSON of signed content, read strictly: a member named twice in one object, at any depth, is
// refused rather than left for the last one to win, so that what the signer saw and what the
// installer acts on cannot differ.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct StrictJson {
  std::optional<nlohmann::json> document;  // nothing when the text is refused
  std::string problem;                     // why: not JSON (the parser's words), or a duplicate
};

StrictJson parseStrictJson(std::string_view text);

}  // namespace corvane
