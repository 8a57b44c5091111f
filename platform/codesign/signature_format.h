// The files of a signed bundle's Contents/_CodeSignature folder and their exact text form: the
// resource list, the code directory, and the name of the detached CMS signature over the code
// directory. Both texts have one canonical form, so a verifier can compare bytes (see
// docs/code-signature.md).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

inline constexpr std::string_view codeSignatureFolder = "_CodeSignature";  // inside Contents
inline constexpr std::string_view resourceListName = "CodeResources";
inline constexpr std::string_view codeDirectoryName = "CodeDirectory";
inline constexpr std::string_view signatureName = "CodeSignature";

// One item of the bundle, outside Contents/_CodeSignature.
struct ResourceEntry {
  enum class Kind { directory, file, link, nested };
  Kind kind = Kind::file;
  std::string path;   // relative to the bundle, components joined by "/"
  std::string value;  // file: its SHA-256; link: its target; nested: its code directory's SHA-256
  bool operator==(const ResourceEntry&) const = default;
};

struct ResourceList {
  std::vector<ResourceEntry> entries;  // sorted by path, bytewise, each path once

  std::string serialize() const;
  // Only the canonical form is accepted.
  static std::optional<ResourceList> parse(std::string_view text);
};

struct CodeDirectory {
  std::string identifier;
  std::string team;
  std::string infoPlistSha256;
  std::string resourceListSha256;
  std::optional<std::string> executableSha256;  // nothing: the bundle names no executable

  std::string serialize() const;
  static std::optional<CodeDirectory> parse(std::string_view text);
  bool operator==(const CodeDirectory&) const = default;
};

// A field as it stands in these files: bytes outside [A-Za-z0-9-._~/+,=@:] as %HH (upper case).
std::string escapeField(std::string_view raw);
// The inverse, for canonical text only (no needless escapes, no lower-case digits); nothing else.
std::optional<std::string> unescapeField(std::string_view text);

}  // namespace corvane::platform
