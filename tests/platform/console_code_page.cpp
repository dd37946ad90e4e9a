// Prints the console's output code page, for the command-line tests that
// check a run gives the console back as it found it.
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("console output code page %u\n", GetConsoleOutputCP());
  return 0;
}
