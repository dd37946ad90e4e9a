/*
 * Wraps one velkinor_run call in console setup and teardown, turning std::bad_alloc into exit
 * status 1.
 */
#include <cstdio>
#include <new>

#include "platform/os_console.h"
#include "platform/os_stop.h"
#include "velkinor/velkinor.h"

int main(int argc, char** argv) {
  os_init_console();
  os_init_stop();
  int status = 1;
  try {
    status = velkinor_run(os_arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    std::printf("ERROR: out of memory\n");
    status = 1;
  }
  // Buffered output, the out-of-memory line included, goes out before the console is ended.
  std::fflush(stdout);
  os_end_console();
  return status;
}
