/* The least work a serialize-shaped hook can do within tevo's contract: same calling
 * convention (positional tuple and keyword dict), and per call a new 24-character str
 * (allocated, then a fixed text copied in) in a new one-entry dict under a key made once. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

static PyObject *key;
static const char text[] = "2021-03-04T05:06:07.890Z";
#define TEXT_LENGTH (sizeof text - 1)

static PyObject *floor_call(PyObject *self, PyObject *args, PyObject *kwargs) {
    (void)self;
    (void)args;
    (void)kwargs;
    PyObject *value = PyUnicode_New(TEXT_LENGTH, 127);
    if (value == NULL) return NULL;
    memcpy(PyUnicode_1BYTE_DATA(value), text, TEXT_LENGTH);
    PyObject *result = PyDict_New();
    if (result == NULL) {
        Py_DECREF(value);
        return NULL;
    }
    int failed = PyDict_SetItem(result, key, value);
    Py_DECREF(value);
    if (failed < 0) {
        Py_DECREF(result);
        return NULL;
    }
    return result;
}

static PyMethodDef methods[] = {
    {"floor", (PyCFunction)(void (*)(void))floor_call, METH_VARARGS | METH_KEYWORDS, ""},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "bench_floor", "", -1, methods,
};

PyMODINIT_FUNC PyInit_bench_floor(void) {
    key = PyUnicode_InternFromString("$date");
    if (key == NULL) return NULL;
    return PyModule_Create(&definition);
}
