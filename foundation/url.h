// An absolute URL kept as the exact text it was made from: identity checks compare that text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class Url {
 public:
  Url() = default;  // empty, not a valid address
  // The text, unchanged, when libcurl's URL parser takes it as an absolute URL with a scheme and a
  // host and it holds no white space; else nothing. Any scheme parses; callers check it.
  static std::optional<Url> parse(std::string_view text);

  const std::string& absoluteString() const noexcept { return text_; }
  std::string scheme() const;

  // `component` appended to the path with a single joining slash; slashes inside it separate
  // segments ("api/desktop" adds two).
  Url appendingPathComponent(std::string_view component) const;

  bool operator==(const Url&) const = default;

 private:
  explicit Url(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace corvane
