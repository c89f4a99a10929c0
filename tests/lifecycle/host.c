/* An embedding host: initialise, run the code, finalise, several times in one
 * process, as a host that restarts its interpreter does.
 *     host CODE ROUNDS
 * Settings (development mode, module search path) come from the environment.
 * The host names itself as the program, as an application embedding CPython
 * does: left unnamed, CPython would look for "python3" on PATH and take on
 * whatever virtual environment is activated there. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdio.h>
#include <stdlib.h>

static int initialize(const char *program) {
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, program);
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) {
    fprintf(stderr, "initialisation failed: %s\n", status.err_msg ? status.err_msg : "");
    return 0;
  }
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s CODE ROUNDS\n", argv[0]);
    return 2;
  }
  int rounds = atoi(argv[2]);
  for (int round = 1; round <= rounds; ++round) {
    if (!initialize(argv[0])) return 1;
    int failed = PyRun_SimpleString(argv[1]) != 0;
    if (Py_FinalizeEx() < 0) failed = 1;
    if (failed) {
      fprintf(stderr, "round %d of %d failed\n", round, rounds);
      return 1;
    }
  }
  return 0;
}
