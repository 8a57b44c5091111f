// The private folder (mode 0700) that holds one download's temporary file. Whoever owns it owns the
// partial bytes: the folder goes, with everything in it, when its owner drops it.
#pragma once

#include <filesystem>
#include <utility>

namespace corvane::platform {

class DownloadFolder {
 public:
  // A new folder ".corvane-download-XXXXXX" in `parent`; throws DownloadFileError
  // `cannotCreateFile`.
  static DownloadFolder create(const std::filesystem::path& parent);

  DownloadFolder(DownloadFolder&& other) noexcept;
  DownloadFolder& operator=(DownloadFolder&& other) noexcept;
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;
  ~DownloadFolder();

  const std::filesystem::path& path() const { return path_; }
  // The one file of the download.
  std::filesystem::path file() const { return path_ / "download"; }

 private:
  explicit DownloadFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace corvane::platform
