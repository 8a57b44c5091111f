#include "platform/desktop/desktop_entry.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "foundation/errors.h"
#include "platform/files/missing_folder.h"
#include "platform/files/ownership.h"
#include "platform/files/read_regular_file.h"
#include "platform/files/unique_fd.h"
#include "platform/files/write_all.h"

namespace corvane::platform {
namespace {

// An entry larger than this is not one of ours, whatever it holds.
constexpr std::size_t entryReadLimit = 1 << 20;

// A value of type string or localestring: backslash, newline, tab and carriage return escaped,
// and a leading space kept as "\s" (a reader strips the spaces after "=").
std::string escapeValue(std::string_view value) {
  std::string escaped;
  for (std::size_t index = 0; index < value.size(); ++index) {
    const char character = value[index];
    switch (character) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case ' ':
        // Only the first space needs the escape: " a b" becomes "\sa b".
        escaped += index == 0 ? "\\s" : " ";
        break;
      default:
        escaped += character;
    }
  }
  return escaped;
}

void addLine(std::string& text, std::string_view key, std::string_view value) {
  text.append(key).append("=").append(value).append("\n");
}

std::optional<std::string> currentContent(const std::filesystem::path& file) {
  // O_NOFOLLOW makes a symbolic link fail to open and so count as no content; the later rename
  // then replaces the link itself, not its target.
  const UniqueFd existing(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!existing) {
    return std::nullopt;
  }
  return readRegularFile(existing, entryReadLimit);
}

// A temporary file of its own beside the entry, removed unless it was renamed into place.
class TemporaryEntry {
 public:
  explicit TemporaryEntry(const std::filesystem::path& folder, std::string_view fileName) {
    // For "app.desktop" the pattern is ".app.desktop.XXXXXX": the leading dot hides it, and the
    // random ending keeps it from passing as a desktop entry.
    std::string pattern = (folder / ("." + std::string(fileName) + ".XXXXXX")).string();
    // mkostemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_) {
      throw FileSystemError(errno, true, "create a temporary file in", folder);
    }
    path_ = std::filesystem::path(name.data());
  }
  TemporaryEntry(const TemporaryEntry&) = delete;
  TemporaryEntry& operator=(const TemporaryEntry&) = delete;
  // An empty path means that the file has been renamed and there is nothing left to remove.
  ~TemporaryEntry() {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }
  const UniqueFd& fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  void renamed() { path_.clear(); }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace

// The first group are characters that stay special inside double quotes, while "%" would start a
// field code. A path /opt/a$b 5% becomes "/opt/a\$b 5%%"; escapeValue later doubles the backslash
// when the Exec line is written.
std::string quoteExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char character : argument) {
    switch (character) {
      case '"':
      case '`':
      case '$':
      case '\\':
        quoted += '\\';
        quoted += character;
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += character;
    }
  }
  quoted += '"';
  return quoted;
}

std::string formatDesktopEntry(const DesktopEntry& entry) {
  std::string text = "[Desktop Entry]\n";
  addLine(text, "Type", "Application");
  addLine(text, "Version", "1.4");
  addLine(text, "Name", escapeValue(entry.name));
  // Optional keys are left out when empty rather than written without a value.
  if (!entry.comment.empty()) {
    addLine(text, "Comment", escapeValue(entry.comment));
  }
  // Exec is a string too: the quoted argument's backslashes are escaped once more.
  addLine(text, "Exec", escapeValue(quoteExecArgument(entry.executable.string())));
  // TryExec is a plain path, not a command line, so it gets the string escapes but neither quotes
  // nor doubled "%".
  addLine(text, "TryExec", escapeValue(entry.executable.string()));
  if (!entry.icon.empty()) {
    addLine(text, "Icon", escapeValue(entry.icon.string()));
  }
  addLine(text, "Terminal", "false");
  if (!entry.categories.empty()) {
    addLine(text, "Categories", escapeValue(entry.categories));
  }
  if (!entry.windowClass.empty()) {
    addLine(text, "StartupWMClass", escapeValue(entry.windowClass));
  }
  return text;
}

bool writeDesktopEntryFile(const std::filesystem::path& folder, std::string_view fileName,
                           std::string_view content) {
  makeFolderTreeIfMissing(folder, 0700);
  const std::filesystem::path file = folder / std::string(fileName);
  if (currentContent(file) == content) {
    return false;
  }
  TemporaryEntry temporary(folder, fileName);
  if (const int error = writeAll(temporary.fd().get(), content); error != 0) {
    throw FileSystemError(error, true, "write", temporary.path());
  }
  // Readable by the desktop's other processes whatever the umask; on disk before it replaces the
  // previous entry.
  if (::fchmod(temporary.fd().get(), 0644) != 0) {
    throw FileSystemError(errno, true, "set the permissions of", temporary.path());
  }
  // Written by root into another user's menu folder: the user's, so that their runs replace it.
  if (const auto owner = ownershipFor(folder)) {
    giveTo(temporary.fd().get(), *owner, temporary.path());
  }
  if (::fsync(temporary.fd().get()) != 0) {
    throw FileSystemError(errno, true, "write", temporary.path());
  }
  if (::rename(temporary.path().c_str(), file.c_str()) != 0) {
    throw FileSystemError(errno, true, "rename into place", file);
  }
  temporary.renamed();
  return true;
}

}  // namespace corvane::platform
