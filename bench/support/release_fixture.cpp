#include "bench/support/release_fixture.h"

#include <sys/utsname.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bench/support/child_process.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

constexpr int filesPerFolder = 50;

// A fast, repeatable source of bytes.
class Bytes {
 public:
  explicit Bytes(std::uint64_t seed) : state_(seed | 1) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

bool isText(int index) {
  return index % 5 == 0;
}

// Sizes spread evenly on a log scale from 1 KiB to 16 MiB, scaled so that the files that are not
// text add up to `total`.
std::vector<std::int64_t> fileSizes(std::int64_t total, int files) {
  Bytes random(0x5eed);
  std::vector<double> weights;
  double sum = 0;
  for (int index = 0; index < files; ++index) {
    const double unit = static_cast<double>(random.next() >> 11) / 9007199254740992.0;
    weights.push_back(
        std::exp(std::log(1024.0) + unit * (std::log(16.0 * 1024 * 1024) - std::log(1024.0))));
    if (!isText(index)) {
      sum += weights.back();
    }
  }
  std::vector<std::int64_t> sizes;
  std::int64_t given = 0;
  for (int index = 0; index < files; ++index) {
    sizes.push_back(std::max<std::int64_t>(
        1, static_cast<std::int64_t>(weights[index] / sum * static_cast<double>(total))));
    if (!isText(index)) {
      given += sizes.back();
    }
  }
  sizes[1] += total - given;  // the first file that is not text
  return sizes;
}

void writeContent(const fs::path& file, std::int64_t size, int index) {
  std::ofstream out(file, std::ios::binary);
  std::vector<std::uint64_t> block(64 * 1024 / sizeof(std::uint64_t));
  Bytes random(static_cast<std::uint64_t>(index) * 0x9E3779B97F4A7C15ULL + 7);
  const bool text = isText(index);
  const std::string line = "corvane resource line " + std::to_string(index) + "\n";
  for (std::int64_t written = 0; written < size;) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(size - written, 64 * 1024));
    if (text) {
      std::string chunk;
      while (chunk.size() < piece) {
        chunk += line;
      }
      out.write(chunk.data(), static_cast<std::streamsize>(piece));
    } else {
      for (auto& word : block) {
        word = random.next();
      }
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
    }
    written += static_cast<std::int64_t>(piece);
  }
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string releaseFamily() {
  utsname machine{};
  ::uname(&machine);
  return std::string(machine.machine) == "aarch64" ? "arm64" : "x64";
}

PublishedTree publishRelease(const BuildTools& tools, const fs::path& scratch,
                             const ReleaseSpec& spec, int port) {
  const fs::path folder = scratch / spec.name;
  const fs::path app = folder / "app" / "Corvane.app";
  fs::create_directories(app.parent_path());
  fs::copy(tools.sampleApp, app, fs::copy_options::recursive);
  // Text compresses to almost nothing, so the archive is about the size of the other files:
  // their sizes add up to the payload, and the text files come on top.
  const auto sizes = fileSizes(spec.payloadBytes, spec.files);
  for (int index = 0; index < spec.files; ++index) {
    const fs::path resources =
        app / "Contents" / "Resources" / ("part" + std::to_string(index / filesPerFolder));
    fs::create_directories(resources);
    writeContent(resources / ("resource" + std::to_string(index) + ".bin"), sizes[index], index);
  }
  runToEnd({tools.codesign.string(), "sign", "--key", (tools.developerPki / "leaf.key").string(),
            "--chain", (tools.developerPki / "chain.pem").string(), "--identifier",
            "app.corvane.desktop", app.string()});

  PublishedTree tree;
  tree.port = port;
  tree.storage = "https://127.0.0.1:" + std::to_string(port);
  tree.root = folder / "tree";
  const std::string family = releaseFamily();
  runToEnd({tools.releaseTool.string(), "package", "--app", app.string(), "--version", "1.0.0",
            "--arch", family, "--storage", tree.storage, "--out", tree.root.string(),
            "--statement-key", (tools.developerPki / "statement" / "leaf.key").string(),
            "--statement-chain", (tools.developerPki / "statement" / "chain.pem").string()});
  const auto manifest = nlohmann::json::parse(
      readText(tree.root / "api" / "desktop" / "install" / "v2" / "mac" / family));
  tree.archivePath = "/desktop/releases/1.0.0/mac/" + family + "/Corvane-" + family + ".zip";
  tree.archive = tree.root / tree.archivePath.substr(1);
  tree.archiveBytes = manifest.at("sizeBytes").get<std::int64_t>();
  tree.sha256 = manifest.at("sha256").get<std::string>();
  if (static_cast<std::int64_t>(fs::file_size(tree.archive)) != tree.archiveBytes ||
      manifest.at("url").get<std::string>() != tree.storage + tree.archivePath) {
    throw std::runtime_error("the release tree of " + spec.name + " is not as expected");
  }
  // The bundle itself is no longer needed; only the tree is served.
  fs::remove_all(folder / "app");
  return tree;
}

}  // namespace corvane::bench
