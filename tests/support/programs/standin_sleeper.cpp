// A program that only sleeps, copied under any name (GTA_SA.EXE, renderer.exe...) to make
// a process of that name. RUVO_SLEEP_MS sets how long (default 120000 ms); exits 0.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

int main() {
  long long ms = 120000;
  if (const char* v = std::getenv("RUVO_SLEEP_MS")) {
    try {
      ms = std::stoll(v);
    } catch (...) {
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}
