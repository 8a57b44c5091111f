#include "engine/archive/archive_summary.h"

#include <regex.h>

#include <charconv>
#include <string>
#include <system_error>

namespace corvane {
namespace {

// The platform's POSIX matcher, not std::regex: libstdc++'s std::regex recurses once per
// character and overflows the stack on a long run of digits.
class CompiledPattern {
 public:
  explicit CompiledPattern(const char* pattern) {
    compiled_ = ::regcomp(&pattern_, pattern, REG_EXTENDED) == 0;
  }
  ~CompiledPattern() {
    if (compiled_) {
      ::regfree(&pattern_);
    }
  }
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;
  bool compiled() const { return compiled_; }
  const regex_t* get() const { return &pattern_; }

 private:
  regex_t pattern_{};
  bool compiled_ = false;
};

// A decimal that fits a signed 64-bit integer; a longer number is refused, never wrapped.
std::optional<std::int64_t> decimal(std::string_view digits) {
  if (digits.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<ArchiveTotals> listedTotals(std::string_view listing) {
  // For this pattern every start has at most one match, so POSIX leftmost-longest and the usual
  // leftmost-first matching find the same first match.
  const CompiledPattern pattern("([0-9]+) files?, ([0-9]+) bytes uncompressed");
  if (!pattern.compiled()) {
    return std::nullopt;
  }
  // The whole output is searched, including past any NUL byte in it. The matcher is handed a
  // terminated copy: with REG_STARTEND it stops at the end given, but a view need not be
  // terminated and not every reader of the text (sanitizers' interceptors) honours the end.
  const std::string text(listing);
  regmatch_t match[3]{};
  match[0].rm_so = 0;
  match[0].rm_eo = static_cast<regoff_t>(text.size());
  if (::regexec(pattern.get(), text.c_str(), 3, match, REG_STARTEND) != 0) {
    return std::nullopt;
  }
  const auto capture = [&](int index) {
    return listing.substr(static_cast<std::size_t>(match[index].rm_so),
                          static_cast<std::size_t>(match[index].rm_eo - match[index].rm_so));
  };
  const auto entries = decimal(capture(1));
  const auto bytes = decimal(capture(2));
  if (!entries || !bytes) {
    return std::nullopt;
  }
  return ArchiveTotals{*entries, *bytes};
}

std::optional<ArchiveTotals> archiveTotals(std::string_view listing) {
  const auto totals = listedTotals(listing);
  if (!totals || totals->entries < 1 || totals->entries > maximumArchiveEntries) {
    return std::nullopt;
  }
  if (totals->bytes < 1 || totals->bytes > maximumArchiveBytes) {
    return std::nullopt;
  }
  return totals;
}

}  // namespace corvane
