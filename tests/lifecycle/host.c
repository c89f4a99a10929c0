/* An embedding host: initialise, run the code, finalise, several times in one
 * process, as a host that restarts its interpreter does.
 *     host CODE ROUNDS
 * Settings (development mode, module search path) come from the environment. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s CODE ROUNDS\n", argv[0]);
    return 2;
  }
  int rounds = atoi(argv[2]);
  for (int round = 1; round <= rounds; ++round) {
    Py_Initialize();
    int failed = PyRun_SimpleString(argv[1]) != 0;
    if (Py_FinalizeEx() < 0) failed = 1;
    if (failed) {
      fprintf(stderr, "round %d of %d failed\n", round, rounds);
      return 1;
    }
  }
  return 0;
}
