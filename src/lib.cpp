// The module itself: its definition, function table, initialisation and the
// body of do_nothing.
#include "binding.hpp"
#include "module_state.hpp"
#include "serialize.hpp"

#include <cassert>
#include <new>

namespace tevo {

namespace {

constexpr int module_api_version = 1013;  // what PyModule_Create passes
constexpr const char* export_list_name = "__all__";
constexpr const char* function_name_attribute = "__name__";
constexpr std::string_view doc_name = "__doc__";
constexpr std::string_view do_nothing_result = "{}";
constexpr const char* invalid_utf8_reason = "invalid utf-8";
#if TEVO_INTERNALS
constexpr const char* module_layout_mismatch =
    "tevo was built for another layout of CPython's module objects than this interpreter's";
#endif

constexpr ParameterSpec do_nothing_parameters[] = {{"_obj", false, false}};
constexpr Signature do_nothing_signature{"do_nothing()", do_nothing_parameters};

Result<Ref> do_nothing_body(PyObject*, PyObject*) { return new_str(do_nothing_result); }

PyObject* do_nothing_entry(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  return run_entry<do_nothing_body>(do_nothing_signature, module, args, kwargs);
}

template <PyObject* (*Entry)(PyObject*, PyObject*, PyObject*) noexcept>
PyCFunction method_pointer() noexcept {
  // The table stores every convention under one pointer type.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Entry));
}

constexpr char empty_doc[] = "";

// The interpreter keeps pointers into these for as long as the functions live.
PyMethodDef function_table[] = {
    {"do_nothing", method_pointer<do_nothing_entry>(), METH_VARARGS | METH_KEYWORDS, empty_doc},
    {"serialize", method_pointer<serialize_entry>(), METH_VARARGS | METH_KEYWORDS, empty_doc},
};

// The state as the documented call finds it, for the slots the interpreter
// calls also on a module whose initialisation failed.
ModuleState& documented_state(PyObject* module) noexcept {
  return *static_cast<ModuleState*>(PyModule_GetState(module));
}

// Everything the state holds, for the cycle collector.
int traverse_state(PyObject* module, visitproc visit, void* arg) {
  ModuleState& state = documented_state(module);
  for (const Ref* held : {&state.names.qualname, &state.names.class_name, &state.names.str_name,
                          &state.names.convert, &state.names.normalize, &state.names.dst,
                          &state.names.utcoffset, &state.names.date_tag, &state.names.object_id_tag,
                          &state.date_time_api.date_time_type, &state.date_time_api.delta_type}) {
    Py_VISIT(held->get());
  }
  return visit_known_object_ids(state.known_object_id, visit, arg);
}

// The judged ObjectId types can lead back to the module (a class defined
// beside `import tevo` holds that module's globals), so the collector may
// need to break that cycle here. What else the state holds cannot.
int clear_state(PyObject* module) {
  clear_known_object_ids(documented_state(module).known_object_id);
  return 0;
}

// Called when the module object is freed, with its interpreter at the latest.
void free_state(void* module) { documented_state(static_cast<PyObject*>(module)).~ModuleState(); }

// Writable: the interpreter fills in its header on import.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tevo",
    nullptr,  // __doc__ is set by initialisation
    // State per module object, not process-wide statics: what it holds
    // belongs to one interpreter and must go with it.
    sizeof(ModuleState),
    nullptr,  // the functions are added one by one
    nullptr,
    traverse_state,
    clear_state,
    free_state,
};

Result<Ref> interned(const char* text) noexcept {
  Ref str = Ref::adopt(PyUnicode_InternFromString(text));
  if (!str) return ErrorValue::fetch();
  return str;
}

// Every name and tag the functions use, made once here.
Status make_names(Names& names) {
  struct Entry {
    Ref& slot;
    const char* text;
  };
  for (Entry entry : {Entry{names.qualname, "__qualname__"}, Entry{names.class_name, "__class__"},
                      Entry{names.str_name, "__str__"}, Entry{names.convert, "convert"},
                      Entry{names.normalize, "normalize"}, Entry{names.dst, "dst"},
                      Entry{names.utcoffset, "utcoffset"}, Entry{names.date_tag, "$date"},
                      Entry{names.object_id_tag, "$oid"}}) {
    Result<Ref> str = interned(entry.text);
    if (!str) return std::move(str).error();
    entry.slot = std::move(str.value());
  }
  return {};
}

Result<Ref> get_export_list(PyObject* module) {
  Ref exports = Ref::adopt(PyObject_GetAttrString(module, export_list_name));
  if (exports) {
    if (!PyList_Check(exports.get()))
      return ErrorValue::type_mismatch(exports.get(), TargetKind::list);
    return exports;
  }
  ErrorValue missing = ErrorValue::fetch();
  if (!missing.matches(PyExc_AttributeError)) return missing;
  exports = Ref::adopt(PyList_New(0));
  if (!exports) return ErrorValue::fetch();
  if (PyObject_SetAttrString(module, export_list_name, exports.get()) < 0)
    return ErrorValue::fetch();
  return exports;
}

// The name goes into __all__ before the attribute is set.
Status add_export(PyObject* module, std::string_view name, PyObject* value) {
  Result<Ref> exports = get_export_list(module);
  if (!exports) return std::move(exports).error();
  Result<Ref> listed = new_str(name);
  if (!listed) return std::move(listed).error();
  if (PyList_Append(exports.value().get(), listed.value().get()) < 0) return ErrorValue::fetch();
  Result<Ref> key = new_str(name);
  if (!key) return std::move(key).error();
  if (PyObject_SetAttr(module, key.value().get(), value) < 0) return ErrorValue::fetch();
  return {};
}

ErrorValue invalid_module_name(std::string_view name, std::size_t valid) {
  Ref error = Ref::adopt(PyUnicodeDecodeError_Create(
      "utf-8", name.data(), static_cast<Py_ssize_t>(name.size()), static_cast<Py_ssize_t>(valid),
      static_cast<Py_ssize_t>(valid + 1), invalid_utf8_reason));
  if (!error) return ErrorValue::fetch();
  return ErrorValue::from_instance(std::move(error));
}

Result<Ref> new_module_function(PyMethodDef& record, PyObject* module) {
  const char* module_name = PyModule_GetName(module);
  if (module_name == nullptr) return ErrorValue::fetch();
  std::string_view name(module_name);
  if (std::size_t valid = valid_utf8_prefix(name); valid != name.size()) {
    return invalid_module_name(name, valid);
  }
  Result<Ref> name_str = new_str(name);
  if (!name_str) return std::move(name_str).error();
  Ref function = Ref::adopt(PyCFunction_NewEx(&record, module, name_str.value().get()));
  if (!function) return ErrorValue::fetch();
  return function;
}

Status add_module_function(PyObject* module, PyObject* function) {
  Ref name = Ref::adopt(PyObject_GetAttrString(function, function_name_attribute));
  if (!name) return ErrorValue::fetch();
  if (!PyUnicode_Check(name.get())) return ErrorValue::type_mismatch(name.get(), TargetKind::str);
  Result<std::string_view> text = utf8_of(name.get());
  if (!text) return std::move(text).error();
  return add_export(module, text.value(), function);
}

Result<Ref> initialise() {
  Ref module = Ref::adopt(PyModule_Create2(&module_definition, module_api_version));
  if (!module) return ErrorValue::fetch();
  // The interpreter hands the state over zeroed; it becomes a ModuleState
  // before anything can fail, so that freeing the module always finds one.
  new (PyModule_GetState(module.get())) ModuleState{};
#if TEVO_INTERNALS
  // The calls find the state where CPython's header puts it; an interpreter
  // whose module objects differ from the header it was built with is refused.
  if (compat::module_state(module.get()) != PyModule_GetState(module.get()))
    return ErrorValue::with_message(PyExc_ImportError, module_layout_mismatch);
#endif
  if (Status made = make_names(documented_state(module.get()).names); !made)
    return std::move(made).error();
#if TEVO_OBJECT_ID_SHORTCUT
  if (!compat::watch_this_interpreter(documented_state(module.get()).watch))
    return ErrorValue::fetch();
#endif
  Result<Ref> doc = new_str("");
  if (!doc) return std::move(doc).error();
  if (Status added = add_export(module.get(), doc_name, doc.value().get()); !added)
    return std::move(added).error();
  for (PyMethodDef& record : function_table) {
    Result<Ref> function = new_module_function(record, module.get());
    if (!function) return std::move(function).error();
    if (Status added = add_module_function(module.get(), function.value().get()); !added)
      return std::move(added).error();
  }
  return module;
}

}  // namespace

}  // namespace tevo

PyMODINIT_FUNC PyInit_tevo() noexcept { return tevo::to_python(tevo::initialise); }
