// The interface texts of one language, looked up by key; a missing key reads as the key itself,
// so a gap in a translation shows something rather than nothing.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace corvane {

class StringsTable {
 public:
  StringsTable() = default;
  explicit StringsTable(std::map<std::string, std::string, std::less<>> texts)
      : texts_(std::move(texts)) {}

  // The text of `key`, or `key` itself when this table has no such entry.
  std::string lookup(std::string_view key) const;

  const std::map<std::string, std::string, std::less<>>& texts() const { return texts_; }
  bool operator==(const StringsTable&) const = default;

 private:
  std::map<std::string, std::string, std::less<>> texts_;
};

}  // namespace corvane
