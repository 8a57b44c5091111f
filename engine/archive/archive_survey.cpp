#include "engine/archive/archive_survey.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/dos_time.h"
#include "engine/archive/extraction_refusal.h"
#include "engine/archive/zip_source.h"
#include "foundation/utf8.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The components of a name with its empty and "." components dropped, so that "a//b" and
// "./a/b" are "a/b"; ".." stays, for the writer to refuse.
std::vector<std::string_view> componentsOf(std::string_view name) {
  std::vector<std::string_view> components;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view component = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (!component.empty() && component != ".") {
      components.push_back(component);
    }
  }
  return components;
}

// The bytes of `name` up to the end of `component`, a view into it.
std::size_t prefixBytes(std::string_view name, std::string_view component) {
  return static_cast<std::size_t>(component.data() + component.size() - name.data());
}

// Everything the names make, as a tree of components: each distinct folder and item is one
// node holding its own component only. The writer keeps whatever is already at a name and says
// nothing, so the archive must not name anything twice: no name may come back, no file or link
// may take a name that earlier names made a folder of, and nothing may go below an earlier
// regular file. A folder entry after the entries inside it is fine. (Writing below a link is the
// writer's own refusal.)
class NameTree {
 public:
  void add(std::string_view name, ZipItemType type, ArchiveSurvey& survey) {
    if (name.size() > maximumNameBytes) {
      refuseExtraction(shownName(name) + " is " + std::to_string(name.size()) +
                       " bytes long, longer than the " + std::to_string(maximumNameBytes) +
                       " bytes a name may have");
    }
    const std::vector<std::string_view> components = componentsOf(name);
    if (components.size() > maximumNameComponents) {
      refuseExtraction(shownName(name) + " has " + std::to_string(components.size()) +
                       " components, more than the " + std::to_string(maximumNameComponents) +
                       " a name may have");
    }
    for (const std::string_view component : components) {
      if (component.size() > maximumComponentBytes) {
        refuseExtraction(shownName(name) + " has a component of " +
                         std::to_string(component.size()) + " bytes, longer than the " +
                         std::to_string(maximumComponentBytes) + " bytes a component may have");
      }
    }
    if (components.empty()) {
      // "./": the staging folder itself, which exists already.
      if (type != ZipItemType::folder) {
        refuseExtraction(shownName(name) + " names no item");
      }
      if (root_.named) {
        refuseExtraction(shownName(name) + " is in the archive twice");
      }
      root_.named = true;
      return;
    }
    Node* node = &root_;
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
      node = &child(*node, components[index], survey);
      if (node->type == Kind::file) {
        refuseExtraction(shownName(name) + " is below the file " +
                         shownName(name.substr(0, prefixBytes(name, components[index]))));
      }
      if (node->type == Kind::unknown) {
        node->type = Kind::folder;  // implied by the name
        ++survey.folders;
      }
    }
    Node& item = child(*node, components.back(), survey);
    if (item.named) {
      refuseExtraction(shownName(name) + " is in the archive twice");
    }
    const Kind kind = kindOf(type);
    if (item.type == Kind::folder && kind != Kind::folder) {
      refuseExtraction(shownName(name) + " is a folder of earlier entries");
    }
    if (item.type == Kind::unknown && kind == Kind::folder) {
      ++survey.folders;
    }
    item.named = true;
    item.type = kind;
  }

 private:
  // What a name is, as far as the names so far say.
  enum class Kind : unsigned char { unknown, file, folder, link };
  static Kind kindOf(ZipItemType type) {
    return type == ZipItemType::folder ? Kind::folder
           : type == ZipItemType::link ? Kind::link
                                       : Kind::file;
  }
  struct Node {
    Kind type = Kind::unknown;  // until an entry or a name below says
    bool named = false;
    std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
  };
  // A map's node: its links and colour beside the key and the value.
  static constexpr std::int64_t treeNodeBytes =
      sizeof(std::pair<const std::string, std::unique_ptr<Node>>) + 4 * sizeof(void*);

  Node& child(Node& parent, std::string_view component, ArchiveSurvey& survey) {
    if (const auto found = parent.children.find(component); found != parent.children.end()) {
      return *found->second;
    }
    if (++survey.items > maximumArchiveEntries) {
      refuseExtraction("the archive makes more than " + std::to_string(maximumArchiveEntries) +
                       " files, folders and links, counting the folders its names imply");
    }
    std::string key(component);
    survey.bookkeepingBytes += treeNodeBytes + static_cast<std::int64_t>(sizeof(Node));
    if (key.capacity() > std::string().capacity()) {
      survey.bookkeepingBytes += static_cast<std::int64_t>(key.capacity()) + 1;
    }
    return *parent.children.emplace(std::move(key), std::make_unique<Node>()).first->second;
  }

  Node root_;
};

// Only regular files, folders and symbolic links are written.
void requireWritableType(const ZipEntryRecord& entry) {
  if (entry.type == ZipItemType::other) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(entry.mode));
    refuseExtraction(shownName(entry.name) + " is not a file, a folder or a symbolic link (mode " +
                     mode + ")");
  }
}

void requireUtf8Name(const ZipEntryRecord& entry) {
  if (!isValidUtf8(entry.name)) {
    refuseExtraction(shownName(entry.name) + " is not valid UTF-8");
  }
}

}  // namespace

ArchiveSurvey surveyZipArchive(const fs::path& archive, const ArchiveTotals& listed,
                               ArchiveSurvey* statistics) {
  ArchiveSurvey survey;
  const struct Report {
    ArchiveSurvey& survey;
    ArchiveSurvey* statistics;
    ~Report() {
      if (statistics) {
        statistics->items = survey.items;
        statistics->folders = survey.folders;
        statistics->bookkeepingBytes = survey.bookkeepingBytes;
      }
    }
  } report{survey, statistics};
  survey.archive = fs::absolute(archive);
  survey.listing = listed;
  ZipFileSource source(survey.archive);
  ZipDirectory directory = readZipDirectory(source, maximumArchiveEntries);
  if (directory.place.entries != listed.entries) {
    refuseExtraction("the archive holds " + std::to_string(directory.place.entries) +
                     " entries, its listing " + std::to_string(listed.entries));
  }
  NameTree names;
  for (const ZipEntryRecord& entry : directory.entries) {
    requireWritableType(entry);
    requireUtf8Name(entry);
    names.add(entry.name, entry.type, survey);
  }
  // The zone is read once, here, for every entry.
  const DosTimeConverter times;
  for (ZipEntryRecord& entry : directory.entries) {
    if (!entry.modificationTime) {
      entry.modificationTime = times.toEpoch(entry.dosDate, entry.dosTime);
    }
  }
  survey.place = directory.place;
  survey.entries = std::move(directory.entries);
  return survey;
}

}  // namespace corvane
