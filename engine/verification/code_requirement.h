// The code requirement the desktop application's signature must satisfy, built on every use from
// the application's identifier and the publisher's team identifier.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Four lines joined by single line feeds, no line feed at the end:
//   identifier "app.corvane.desktop" and anchor apple generic
//   and certificate 1[field.1.2.840.113635.100.6.2.6] exists
//   and certificate leaf[field.1.2.840.113635.100.6.1.13] exists
//   and certificate leaf[subject.OU] = "TEAM"
std::string appCodeRequirement(std::string_view teamIdentifier);

}  // namespace corvane
