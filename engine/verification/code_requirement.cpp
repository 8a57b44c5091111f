#include "engine/verification/code_requirement.h"

#include "engine/app_identifier.h"

namespace corvane {

std::string appCodeRequirement(std::string_view teamIdentifier) {
  std::string text;
  text += "identifier \"";
  text += desktopAppIdentifier;
  text += "\" and anchor apple generic\n";
  text += "and certificate 1[field.1.2.840.113635.100.6.2.6] exists\n";
  text += "and certificate leaf[field.1.2.840.113635.100.6.1.13] exists\n";
  text += "and certificate leaf[subject.OU] = \"";
  // Quoted as a string of the requirement language, so the line always means "exactly this team"
  // (a team identifier is ten letters and digits, which pass unchanged).
  for (const char c : teamIdentifier) {
    if (c == '"' || c == '\\') {
      text += '\\';
    }
    text += c;
  }
  text += "\"";
  return text;
}

}  // namespace corvane
