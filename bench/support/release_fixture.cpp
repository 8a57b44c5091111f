/*
 * Builds signed app bundles of a chosen size and publishes them as release trees. Each bundle
 * starts as a copy of the sample app, gets its version and resource files, is signed, and is then
 * packed by the release tool, whose manifest is read back and checked. File sizes and contents
 * come from fixed seeds and file indexes, so the same spec gives the same resources on every run.
 * A pair goes through these steps twice into one tree, older release first, because the manifest
 * names whichever was packed last.
 */
#include "bench/support/release_fixture.h"

#include <sys/utsname.h>

#include <algorithm>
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
  // A zero state would yield zero for ever, so the lowest bit is forced on; seeds 6 and 7
  // therefore give the same sequence.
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

// Files 0, 5, 10 and so on are text. fileSizes and writeContent both ask here, so the files left
// out of the payload sum are the ones that compress.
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
    // The top 53 bits fit a double exactly; divided by 2^53 they give a value from 0 up to but not
    // including 1.
    const double unit = static_cast<double>(random.next() >> 11) / 9007199254740992.0;
    // Interpolating logarithms makes small and large files equally likely: unit 0 gives 1 KiB, and
    // 0.5 gives 128 KiB, not 8 MiB.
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
  // Rounding down and the minimum of 1 move the sum off the total, and file 1 takes the
  // difference; this needs at least two files.
  sizes[1] += total - given;  // the first file that is not text
  return sizes;
}

void writeContent(const fs::path& file, std::int64_t size, int index) {
  std::ofstream out(file, std::ios::binary);
  // 8192 words of 8 bytes make 64 KiB, the largest piece below, so a write never reads past the
  // block.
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
  // A failed open or write leaves the stream in a failed state, so this one test at the end
  // catches them all.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

// A file that cannot be opened gives an empty string and no exception; the callers fail on it
// later, at the version count or in the JSON parser.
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

namespace {

// The app of `spec` at `app`, its files written; the files in `rewritten` get other bytes of the
// same size, and `added` files more come in a folder of their own. Signed as `version`.
void makeSignedApp(const BuildTools& tools, const fs::path& app, const ReleaseSpec& spec,
                   const std::string& version, const std::vector<int>& rewritten, int added) {
  fs::create_directories(app.parent_path());
  fs::copy(tools.sampleApp, app, fs::copy_options::recursive);
  if (version != "1.0.0") {
    const fs::path plist = app / "Contents" / "Info.plist";
    std::string text = readText(plist);
    const std::string from = "<string>1.0.0</string>";
    const std::string to = "<string>" + version + "</string>";
    int replaced = 0;
    // The search resumes at the replacement, which cannot match again because the version differs
    // from 1.0.0.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      ++replaced;
    }
    if (replaced != 2) {
      throw std::runtime_error(plist.string() + " does not carry both version keys as 1.0.0");
    }
    writeText(plist, text);
  }
  // Text compresses to almost nothing, so the archive is about the size of the other files:
  // their sizes add up to the payload, and the text files come on top.
  const auto sizes = fileSizes(spec.payloadBytes, spec.files);
  for (int index = 0; index < spec.files; ++index) {
    const fs::path resources =
        app / "Contents" / "Resources" / ("part" + std::to_string(index / filesPerFolder));
    fs::create_directories(resources);
    const bool other = std::find(rewritten.begin(), rewritten.end(), index) != rewritten.end();
    // Adding 1,000,000 changes the seed but not the remainder by 5: file 5 becomes 1,000,005 and
    // is still text, so size and kind stay.
    writeContent(resources / ("resource" + std::to_string(index) + ".bin"), sizes[index],
                 other ? index + 1'000'000 : index);
  }
  for (int extra = 0; extra < added; ++extra) {
    const fs::path resources = app / "Contents" / "Resources" / "added";
    fs::create_directories(resources);
    // The sizes repeat when more files are added than the spec has.
    writeContent(resources / ("resource" + std::to_string(extra) + ".bin"),
                 sizes[static_cast<std::size_t>(extra) % sizes.size()] | 1, 2'000'000 + extra);
  }
  // Signing comes after every change to the bundle, since a later write would break the signature.
  runToEnd({tools.codesign.string(), "sign", "--key", (tools.developerPki / "leaf.key").string(),
            "--chain", (tools.developerPki / "chain.pem").string(), "--identifier",
            "app.corvane.desktop", app.string()});
}

// Packs the signed app into the tree as `version`; the manifest endpoint names it from now on.
PublishedTree packageApp(const BuildTools& tools, const fs::path& app, const fs::path& root,
                         const std::string& version, const std::string& name, int port) {
  PublishedTree tree;
  tree.port = port;
  tree.storage = "https://127.0.0.1:" + std::to_string(port);
  tree.root = root;
  const std::string family = releaseFamily();
  runToEnd({tools.releaseTool.string(), "package", "--app", app.string(), "--version", version,
            "--arch", family, "--storage", tree.storage, "--out", tree.root.string(),
            "--statement-key", (tools.developerPki / "statement" / "leaf.key").string(),
            "--statement-chain", (tools.developerPki / "statement" / "chain.pem").string()});
  const auto manifest = nlohmann::json::parse(
      readText(tree.root / "api" / "desktop" / "install" / "v2" / "mac" / family));
  tree.archivePath =
      "/desktop/releases/" + version + "/mac/" + family + "/Corvane-" + family + ".zip";
  // The leading slash has to go: joining an absolute path would discard the root.
  tree.archive = tree.root / tree.archivePath.substr(1);
  tree.archiveBytes = manifest.at("sizeBytes").get<std::int64_t>();
  tree.sha256 = manifest.at("sha256").get<std::string>();
  if (static_cast<std::int64_t>(fs::file_size(tree.archive)) != tree.archiveBytes ||
      manifest.at("url").get<std::string>() != tree.storage + tree.archivePath) {
    throw std::runtime_error("the release tree of " + name + " is not as expected");
  }
  return tree;
}

}  // namespace

PublishedTree publishRelease(const BuildTools& tools, const fs::path& scratch,
                             const ReleaseSpec& spec, int port) {
  const fs::path folder = scratch / spec.name;
  const fs::path app = folder / "app" / "Corvane.app";
  makeSignedApp(tools, app, spec, "1.0.0", {}, 0);
  PublishedTree tree = packageApp(tools, app, folder / "tree", "1.0.0", spec.name, port);
  // The bundle itself is no longer needed; only the tree is served.
  fs::remove_all(folder / "app");
  return tree;
}

PublishedPair publishReleasePair(const BuildTools& tools, const fs::path& scratch,
                                 const ReleaseSpec& spec, int port, int changed, int added) {
  const fs::path folder = scratch / spec.name;
  PublishedPair pair;
  pair.olderApp = folder / "older" / "Corvane.app";
  makeSignedApp(tools, pair.olderApp, spec, "1.0.0", {}, 0);
  pair.older = packageApp(tools, pair.olderApp, folder / "tree", "1.0.0", spec.name, port);
  // Spread over the archive, as the files of a real update are.
  std::vector<int> rewritten;
  // With 100 files and 4 changed this picks 1, 26, 51 and 76. The added one skips file 0, which is
  // text; with none changed the loop, and so the division, never runs.
  for (int index = 0; index < changed; ++index) {
    rewritten.push_back(static_cast<int>(static_cast<long>(index) * spec.files / changed) + 1);
  }
  const fs::path newerApp = folder / "newer" / "Corvane.app";
  makeSignedApp(tools, newerApp, spec, "2.0.0", rewritten, added);
  pair.newer = packageApp(tools, newerApp, folder / "tree", "2.0.0", spec.name, port);
  fs::remove_all(folder / "newer");

  pair.manifestFile =
      pair.newer.root / "api" / "desktop" / "install" / "v2" / "mac" / releaseFamily();
  // Kept byte for byte, because the statement is found by the manifest's digest and re-serialised
  // JSON could differ.
  pair.indexedManifest = readText(pair.manifestFile);
  auto whole = nlohmann::ordered_json::parse(pair.indexedManifest);
  whole.erase("centralDirectorySha256");
  whole.erase("codeDirectorySha256");
  pair.wholeManifest = whole.dump(2) + "\n";
  // A statement for each: statements lie at their manifest's digest, so both stay served.
  writeText(pair.manifestFile, pair.wholeManifest);
  // The call names only the tree, so the manifest to state must already be in place.
  runToEnd({tools.releaseTool.string(), "restate", "--tree", pair.newer.root.string(),
            "--statement-key", (tools.developerPki / "statement" / "leaf.key").string(),
            "--statement-chain", (tools.developerPki / "statement" / "chain.pem").string()});
  pair.useManifest(true);
  return pair;
}

void PublishedPair::useManifest(bool indexed) const {
  // The new text is completed beside the manifest and then renamed over it, so a server reading
  // meanwhile gets either the old or the new one whole.
  const fs::path pending = manifestFile.string() + ".pending";
  writeText(pending, indexed ? indexedManifest : wholeManifest);
  fs::rename(pending, manifestFile);
}

}  // namespace corvane::bench
