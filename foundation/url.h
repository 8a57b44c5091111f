// An absolute URL kept as the exact text it was made from: identity checks compare that text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class Url {
 public:
  // The text, unchanged, when it parses as an absolute URL with a scheme and a host; else nothing.
  Url() = default;  // empty, not a valid address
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
