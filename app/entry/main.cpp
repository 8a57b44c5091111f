/*
 * Hands over to Main::main and exits with 0 even when that stops early.
 */
#include "app/entry/installer_main.h"

int main() {
  corvane::Main::main();
  return 0;
}
