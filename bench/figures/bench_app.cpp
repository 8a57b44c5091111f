// The app inside the benchmark's releases: it stays up past the installer's 2-second settling
// wait, as a real app does, and then ends by itself; it draws nothing and needs no toolkit, so its
// memory is next to nothing beside the installer's.
#include <chrono>
#include <thread>

int main() {
  std::this_thread::sleep_for(std::chrono::seconds(4));
  return 0;
}
