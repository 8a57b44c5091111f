// The program's entry: resolves the origin and the strings of the user's language from the
// installer's own bundle, then starts the application. Any problem with either ends the program
// at once, before anything is shown, leaving one failure line ("configuration: ...") on the system
// log and standard error.
#pragma once

namespace corvane {

struct Main {
  static void main();
};

}  // namespace corvane
