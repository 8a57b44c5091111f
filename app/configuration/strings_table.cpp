/*
 * Searches by string_view; the map's transparent comparator spares a temporary string for the key.
 */
#include "app/configuration/strings_table.h"

namespace corvane {

std::string StringsTable::lookup(std::string_view key) const {
  const auto found = texts_.find(key);
  return found == texts_.end() ? std::string(key) : found->second;
}

}  // namespace corvane
