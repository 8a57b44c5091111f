/*
 * Writes and reads two line-based texts, a resource list and a code directory, each starting with
 * a fixed header line. Serializing escapes names and other free text, so a blank or line feed in
 * the output is always a separator; parsing splits on those and then unescapes. Parsing accepts a
 * single spelling of any content: needless escapes, unsorted or repeated paths, extra blanks and a
 * missing final line feed are all refused. The first refusal returns nothing at all, never a
 * partial result.
 */
#include "platform/codesign/signature_format.h"

#include <algorithm>
#include <array>

namespace corvane::platform {
namespace {

constexpr std::string_view resourceListHeader = "corvane-code-resources 1";
constexpr std::string_view codeDirectoryHeader = "corvane-code-directory 1";
// Upper case is for escapes only, digests being lower case. hexValue() searches this same string,
// so "%2A" is accepted and "%2a" is not.
constexpr std::string_view hexDigits = "0123456789ABCDEF";

// Decides both what is written unescaped and what the reader accepts, so changing the set makes
// some existing texts unreadable. The percent sign, blank and line feed must stay out of it, since
// they carry the format's structure.
bool isPlain(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("-._~/+,=@:").find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(char c) {
  const auto at = hexDigits.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// A relative path of real names: no empty, "." or ".." component, no leading or trailing "/".
bool isRelativePath(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  std::size_t start = 0;
  // Running up to and including path.size() makes "a/" end in an empty component, which is
  // refused; "/a" begins with one.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Splits text into lines that each end with a line feed; nothing when the last one does not.
std::optional<std::vector<std::string_view>> linesOf(std::string_view text) {
  // The lines are views into `text`, which must outlive them. Empty text gives an empty list, not
  // a failure, so callers check for the header themselves.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Returns at least one field, so `fields[0]` exists even for an empty line. Two blanks in a row
// give an empty field between them, which upsets the count or the content that the callers check.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    const auto end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

const char* kindName(ResourceEntry::Kind kind) {
  switch (kind) {
    case ResourceEntry::Kind::directory:
      return "directory";
    case ResourceEntry::Kind::file:
      return "file";
    case ResourceEntry::Kind::link:
      return "link";
    case ResourceEntry::Kind::nested:
      return "nested";
  }
  return "";
}

}  // namespace

// Works on bytes, not characters: "a b" becomes "a%20b", and a two-byte UTF-8 letter becomes two
// escapes.
std::string escapeField(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (const char c : raw) {
    // A negative char would give a negative index into the digits below.
    const auto byte = static_cast<unsigned char>(c);
    if (isPlain(byte)) {
      text.push_back(c);
    } else {
      text.push_back('%');
      text.push_back(hexDigits[byte >> 4]);
      text.push_back(hexDigits[byte & 0x0f]);
    }
  }
  return text;
}

std::optional<std::string> unescapeField(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c != '%') {
      if (!isPlain(c)) {
        return std::nullopt;
      }
      raw.push_back(static_cast<char>(c));
      continue;
    }
    // The percent sign and its two digits must all be there: a text ending in "%2" has only two
    // characters left and is refused.
    if (text.size() - at < 3) {
      return std::nullopt;
    }
    const int high = hexValue(text[at + 1]);
    const int low = hexValue(text[at + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // "%20" gives 2 * 16 + 0 = 32, a blank, and is kept; "%2F" gives 47, a slash, which is plain
    // and so refused below.
    const auto byte = static_cast<unsigned char>(high * 16 + low);
    if (isPlain(byte)) {
      return std::nullopt;  // escaped without need: not the canonical form
    }
    raw.push_back(static_cast<char>(byte));
    at += 2;
  }
  return raw;
}

// Entries are written in the order given, without sorting or checking. parse() accepts only
// strictly ascending paths, so the caller has to supply them that way.
std::string ResourceList::serialize() const {
  std::string text(resourceListHeader);
  text.push_back('\n');
  for (const auto& entry : entries) {
    text += kindName(entry.kind);
    text.push_back(' ');
    text += escapeField(entry.path);
    if (entry.kind != ResourceEntry::Kind::directory) {
      text.push_back(' ');
      text += entry.kind == ResourceEntry::Kind::link ? escapeField(entry.value) : entry.value;
    }
    text.push_back('\n');
  }
  return text;
}

std::optional<ResourceList> ResourceList::parse(std::string_view text) {
  const auto lines = linesOf(text);
  if (!lines || lines->empty() || lines->front() != resourceListHeader) {
    return std::nullopt;
  }
  ResourceList list;
  for (std::size_t index = 1; index < lines->size(); ++index) {
    const auto fields = fieldsOf((*lines)[index]);
    ResourceEntry entry;
    if (fields[0] == "directory") {
      entry.kind = ResourceEntry::Kind::directory;
    } else if (fields[0] == "file") {
      entry.kind = ResourceEntry::Kind::file;
    } else if (fields[0] == "link") {
      entry.kind = ResourceEntry::Kind::link;
    } else if (fields[0] == "nested") {
      entry.kind = ResourceEntry::Kind::nested;
    } else {
      return std::nullopt;
    }
    // A directory has only a kind and a path; the others add a link target or a digest.
    const std::size_t expected = entry.kind == ResourceEntry::Kind::directory ? 2 : 3;
    if (fields.size() != expected) {
      return std::nullopt;
    }
    auto path = unescapeField(fields[1]);
    if (!path || !isRelativePath(*path)) {
      return std::nullopt;
    }
    entry.path = std::move(*path);
    if (entry.kind == ResourceEntry::Kind::link) {
      auto target = unescapeField(fields[2]);
      if (!target || target->empty()) {
        return std::nullopt;
      }
      entry.value = std::move(*target);
    } else if (entry.kind != ResourceEntry::Kind::directory) {
      if (!isSha256Hex(fields[2])) {
        return std::nullopt;
      }
      entry.value = std::string(fields[2]);
    }
    // Strictly ascending byte order also rules out duplicates. "a-b" comes before "a/b", because
    // "-" is the smaller byte.
    if (!list.entries.empty() && !(list.entries.back().path < entry.path)) {
      return std::nullopt;
    }
    list.entries.push_back(std::move(entry));
  }
  return list;
}

// The order of the lines must match `keys` in parse(), which looks for each key at a fixed
// position.
std::string CodeDirectory::serialize() const {
  std::string text(codeDirectoryHeader);
  text += "\nidentifier " + escapeField(identifier);
  text += "\nteam " + escapeField(team);
  text += "\ninfo-plist " + infoPlistSha256;
  text += "\nresources " + resourceListSha256;
  text += "\nexecutable " + executableSha256.value_or("none");
  text += "\n";
  return text;
}

std::optional<CodeDirectory> CodeDirectory::parse(std::string_view text) {
  const auto lines = linesOf(text);
  if (!lines || lines->size() != 6 || (*lines)[0] != codeDirectoryHeader) {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 5> keys = {"identifier", "team", "info-plist",
                                                           "resources", "executable"};
  std::array<std::string_view, 5> values;
  for (std::size_t index = 0; index < keys.size(); ++index) {
    const auto fields = fieldsOf((*lines)[index + 1]);
    // An empty value is refused, so a directory parses back only if its identifier and team are
    // not empty.
    if (fields.size() != 2 || fields[0] != keys[index] || fields[1].empty()) {
      return std::nullopt;
    }
    values[index] = fields[1];
  }
  CodeDirectory directory;
  auto identifier = unescapeField(values[0]);
  auto team = unescapeField(values[1]);
  if (!identifier || !team) {
    return std::nullopt;
  }
  directory.identifier = std::move(*identifier);
  directory.team = std::move(*team);
  if (!isSha256Hex(values[2]) || !isSha256Hex(values[3])) {
    return std::nullopt;
  }
  directory.infoPlistSha256 = std::string(values[2]);
  directory.resourceListSha256 = std::string(values[3]);
  // "none" cannot be mistaken for a digest, which has 64 characters; it leaves `executableSha256`
  // unset.
  if (values[4] != "none") {
    if (!isSha256Hex(values[4])) {
      return std::nullopt;
    }
    directory.executableSha256 = std::string(values[4]);
  }
  return directory;
}

}  // namespace corvane::platform
