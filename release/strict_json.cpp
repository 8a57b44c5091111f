#include "release/strict_json.h"

#include <set>
#include <vector>

namespace corvane {

StrictJson parseStrictJson(std::string_view text) {
  using Json = nlohmann::json;
  // The keys met so far in each object that is still open, innermost last.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> duplicate;
  const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) {
          open.pop_back();
        }
        break;
      case Json::parse_event_t::key:
        // The key as decoded: "a" and "\u0061" are one name.
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  StrictJson result;
  try {
    Json document = Json::parse(text.begin(), text.end(), callback);
    if (duplicate) {
      result.problem = "the key \"" + *duplicate + "\" appears twice in one object";
    } else {
      result.document = std::move(document);
    }
  } catch (const Json::exception& error) {
    result.problem = error.what();
  }
  return result;
}

}  // namespace corvane
