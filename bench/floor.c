/* The least work a serialize-shaped hook can do: same calling convention
 * (positional tuple and keyword dict), a new one-entry dict, a fixed text.
 * Key and value are made once, so each call pays only for the dict. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject *key;
static PyObject *value;

static PyObject *floor_call(PyObject *self, PyObject *args, PyObject *kwargs) {
    (void)self;
    (void)args;
    (void)kwargs;
    PyObject *result = PyDict_New();
    if (result == NULL) return NULL;
    if (PyDict_SetItem(result, key, value) < 0) {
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
    value = PyUnicode_FromString("2021-03-04T05:06:07.890Z");
    if (key == NULL || value == NULL) return NULL;
    return PyModule_Create(&definition);
}
