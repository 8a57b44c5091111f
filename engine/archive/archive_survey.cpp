#include "engine/archive/archive_survey.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/zip_reader.h"
#include "platform/files/utf8_names.h"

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
  void add(std::string_view name, int type, ArchiveSurvey& survey) {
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
      if (type != AE_IFDIR) {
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
      if (node->type == AE_IFREG) {
        refuseExtraction(shownName(name) + " is below the file " +
                         shownName(name.substr(0, prefixBytes(name, components[index]))));
      }
      if (node->type == 0) {
        node->type = AE_IFDIR;  // implied by the name
        ++survey.folders;
      }
    }
    Node& item = child(*node, components.back(), survey);
    if (item.named) {
      refuseExtraction(shownName(name) + " is in the archive twice");
    }
    if (item.type == AE_IFDIR && type != AE_IFDIR) {
      refuseExtraction(shownName(name) + " is a folder of earlier entries");
    }
    if (item.type == 0 && type == AE_IFDIR) {
      ++survey.folders;
    }
    item.named = true;
    item.type = type;
  }

 private:
  struct Node {
    int type = 0;  // AE_IFREG, AE_IFDIR, AE_IFLNK; 0 until an entry or a name below says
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

}  // namespace

ArchiveSurvey surveyZipArchive(const fs::path& archive, const ArchiveTotals& listed,
                               ArchiveSurvey* statistics) {
  ArchiveSurvey survey;
  const struct Report {
    ArchiveSurvey& survey;
    ArchiveSurvey* statistics;
    ~Report() {
      if (statistics) {
        *statistics = survey;
      }
    }
  } report{survey, statistics};
  const platform::Utf8Names utf8;
  const ZipReader reader = openZipReader(archive);
  std::int64_t entries = 0;
  NameTree names;
  while (archive_entry* entry = nextZipEntry(reader.get(), archive)) {
    if (++entries > listed.entries) {
      refuseExtraction("the archive holds more entries than its listing's " +
                       std::to_string(listed.entries));
    }
    requireWritableType(entry);
    names.add(zipEntryName(entry), static_cast<int>(archive_entry_filetype(entry)), survey);
  }
  if (entries != listed.entries) {
    refuseExtraction("the archive holds " + std::to_string(entries) + " entries, its listing " +
                     std::to_string(listed.entries));
  }
  return survey;
}

}  // namespace corvane
