#include "serialize.hpp"

#include "binding.hpp"
#include "compat.hpp"
#include "date_time.hpp"
#include "module_state.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

// SSE2 is part of every x86-64 processor; elsewhere, or built with
// TEVO_NO_SIMD, a table writes the hex.
#if !defined(TEVO_NO_SIMD) && (defined(__x86_64__) || defined(_M_X64))
#define TEVO_HAVE_SSE2 1
#include <emmintrin.h>
#else
#define TEVO_HAVE_SSE2 0
#endif

namespace tevo {

namespace {

constexpr std::string_view object_id_name = "ObjectId";
constexpr const char* refusal = "Type is not JSON serializable";

constexpr ParameterSpec parameters[] = {{"obj", false, false}};
constexpr Signature signature{"serialize()", parameters};

// The one-entry dict handed to the caller, made once the text is complete.
TEVO_ALWAYS_INLINE Result<Ref> result_mapping(PyObject* tag, Result<Ref> value) noexcept {
  if (!value) return std::move(value).error();
  Ref mapping = Ref::adopt(PyDict_New());
  if (!mapping) return ErrorValue::fetch();
  if (PyDict_SetItem(mapping.get(), tag, value.value().get()) < 0) return ErrorValue::fetch();
  return mapping;
}

// {"$date": text} for a date-time's parts.
TEVO_ALWAYS_INLINE Result<Ref> date_mapping(const ModuleState& state,
                                            const DateParts& parts) noexcept {
  DateText text = date_text(parts);
  return result_mapping(
      state.names.date_tag.get(),
      new_ascii_str(text.size, [&text](std::span<char> out) { text.copy_to(out); }));
}

// A new exact str with the text, even where str() returned a subclass or a
// str the caller may hold.
Result<Ref> own_str(const Utf8Text& text) noexcept {
  // ASCII text is its own UTF-8 and needs no decoding.
  if (PyUnicode_IS_ASCII(text.owner.get())) return new_ascii_str(text.text);
  return new_str(text.text);
}

// Whether the object's own type has exactly the __qualname__ "ObjectId".
Result<bool> named_object_id(const Names& names, PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
#if TEVO_INTERNALS
  // With `type` itself as the metatype, __qualname__ is read from the type
  // struct, so this gives what the attribute read below would.
  if (Py_IS_TYPE(type, &PyType_Type) && PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
    PyObject* qualname = compat::heap_type_qualname(type);
    if (is_ascii_str(qualname)) return is_unicode_equal(qualname, object_id_name);
  }
#endif
  // Read from the type as Python would, so metaclass hooks take part.
  Ref qualname =
      Ref::adopt(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), names.qualname.get()));
  if (!qualname) return ErrorValue::fetch();
  if (!PyUnicode_Check(qualname.get()))
    return ErrorValue::type_mismatch(qualname.get(), TargetKind::str);
  Result<std::string_view> name = utf8_of(qualname.get());
  if (!name) return std::move(name).error();
  return name.value() == object_id_name;
}

// Puts `next` in place of what `slot` holds before dropping any of that: a
// dropped reference can run Python code (a weakref callback) that calls
// serialize, which must find the old verdict or the new one, never a mix.
template <class Verdict>
void install(Verdict& slot, Verdict&& next) noexcept {
  Verdict old = std::exchange(slot, std::move(next));
  // `old` drops its references here, with `slot` complete.
}

#if TEVO_OBJECT_ID_SHORTCUT
// The shortcut for ObjectIds whose str() is the hex of their id bytes. It
// reads CPython's internals, so it is built only where they are verified.

constexpr std::size_t object_id_bytes = 12;

// Whether `obj` is of the judged type, unchanged since.
bool is_judged(const JudgedType& judged, PyObject* obj) noexcept {
  PyTypeObject* type = Py_TYPE(obj);
  return type == reinterpret_cast<PyTypeObject*>(judged.type.get()) && judged.version_tag != 0 &&
         compat::version_tag(type) == judged.version_tag;
}

// The id bytes in an instance's slot, or null where it holds anything else
// (then str() decides, as for any other ObjectId).
PyObject* id_in_slot(PyObject* obj, Py_ssize_t offset) noexcept {
  PyObject* id = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
  if (id == nullptr || !PyBytes_CheckExact(id) || PyBytes_GET_SIZE(id) != object_id_bytes)
    return nullptr;
  return id;
}

// Whether `obj` is of the judged hex type, and its __str__ runs the judged
// code: the unchanged type still maps __str__ to the held function, whose code
// can be replaced without the type knowing.
bool is_judged_hex(const KnownObjectIdType& known, PyObject* obj) noexcept {
  return is_judged(known.hex_type, obj) &&
         compat::function_code(known.str_method.get()) == known.str_code.get();
}

// The id bytes of an instance of the judged hex type, while the type and its
// __str__ are as they were judged and nothing would see the __str__ call that
// the shortcut leaves out; otherwise null.
PyObject* known_id_bytes(const ModuleState& state, PyObject* obj) noexcept {
  const KnownObjectIdType& known = state.known_object_id;
  if (!is_judged_hex(known, obj)) return nullptr;
  // A class's name can change without a new version tag (3.13 gives none),
  // so it is checked again: the judged object itself, or an equal text.
  PyObject* qualname = compat::heap_type_qualname(Py_TYPE(obj));
  if (qualname != known.qualname.get() && !is_unicode_equal(qualname, object_id_name))
    return nullptr;
  // The call left out must be one that nothing sees or changes and that
  // cannot fail for depth: a tracer, profiler, monitoring tool or
  // frame-evaluation hook would see it and may change what it returns (a
  // debugger's edit of self, a callback that raises); an installed
  // vectorcall runs instead of the code; near the recursion limit the call
  // raises RecursionError. Then the general path makes it.
  if (!compat::call_is_plain(known.str_method.get(), known.str_code.get(), state.watch))
    return nullptr;
  return id_in_slot(obj, known.id_offset);
}

using ObjectIdBytes = std::span<const unsigned char, object_id_bytes>;
using ObjectIdText = std::span<char, 2 * object_id_bytes>;

#if TEVO_HAVE_SSE2
// Sixteen nibbles at a time: each becomes '0' + n, plus the gap from '9' + 1
// to 'a' where n is above 9.
__m128i hex_digits(__m128i nibbles) noexcept {
  __m128i letters =
      _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '9' - 1));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}

// The lower-case hex text of an id. Pure.
void write_hex(ObjectIdBytes bytes, ObjectIdText out) noexcept {
  std::uint64_t first;
  std::uint32_t last;
  std::memcpy(&first, bytes.data(), sizeof first);
  std::memcpy(&last, bytes.data() + sizeof first, sizeof last);
  __m128i all = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(first)),
                                   _mm_cvtsi32_si128(static_cast<int>(last)));
  __m128i low_nibble = _mm_set1_epi8(0x0F);
  __m128i high = hex_digits(_mm_and_si128(_mm_srli_epi16(all, 4), low_nibble));
  __m128i low = hex_digits(_mm_and_si128(all, low_nibble));
  // Each byte's high digit comes first.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), _mm_unpacklo_epi8(high, low));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data() + 16), _mm_unpackhi_epi8(high, low));
}
#else
// The two lower-case hex digits of every byte value, so that each byte of an
// id is written with one copy.
constexpr auto hex_pairs = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 2 * 256> pairs{};
  for (std::size_t value = 0; value < 256; ++value) {
    pairs[2 * value] = digits[value >> 4];
    pairs[2 * value + 1] = digits[value & 0xF];
  }
  return pairs;
}();

// The lower-case hex text of an id. Pure.
void write_hex(ObjectIdBytes bytes, ObjectIdText out) noexcept {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    std::memcpy(&out[2 * i], &hex_pairs[2 * bytes[i]], 2);
}
#endif

// The bytes of an id that id_in_slot found.
ObjectIdBytes id_bytes(PyObject* id) noexcept {
  return ObjectIdBytes(reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(id)),
                       object_id_bytes);
}

Result<Ref> hex_str(PyObject* id) noexcept {
  return new_ascii_str(2 * object_id_bytes, [bytes = id_bytes(id)](std::span<char> out) {
    write_hex(bytes, ObjectIdText(out));
  });
}

// {"$oid": hex} for the id bytes of an instance of the judged hex type.
TEVO_ALWAYS_INLINE Result<Ref> hex_mapping(const ModuleState& state, PyObject* id) noexcept {
  return result_mapping(state.names.object_id_tag.get(), hex_str(id));
}

// The __str__ whose behaviour the shortcut reproduces. Compiled by the
// running interpreter, so that its code compares with a class's as equals do.
constexpr const char* model_source = "def __str__(self):\n    return self._ObjectId__id.hex()\n";

// The code object of the model's function, or null (nothing pending) where
// it cannot be made.
Ref compile_model() noexcept {
  Ref module_code = Ref::adopt(Py_CompileString(model_source, "<tevo>", Py_file_input));
  if (!module_code) {
    PyErr_Clear();
    return {};
  }
  Ref constants = Ref::adopt(PyObject_GetAttrString(module_code.get(), "co_consts"));
  if (!constants || !PyTuple_Check(constants.get())) {
    PyErr_Clear();
    return {};
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(constants.get()); ++i) {
    PyObject* item = PyTuple_GET_ITEM(constants.get(), i);
    if (PyCode_Check(item)) return Ref::retain(item);
  }
  return {};
}

// Code attributes that must equal the model's for the same behaviour: the
// instructions (names are indices into co_names, compared apart), one
// positional parameter, no keyword-only ones, no cells.
constexpr const char* same_code_attributes[] = {
    "co_code",           "co_argcount", "co_kwonlyargcount", "co_freevars", "co_cellvars",
#if TEVO_CODE_EXCEPTION_TABLE
    "co_exceptiontable",
#endif
};

// Flags that change how a call runs: a generator or coroutine returns
// something else, and varargs change the binding. The rest (a docstring, a
// nested definition, future imports) leave these instructions alone.
constexpr long call_flags = CO_OPTIMIZED | CO_NEWLOCALS | CO_VARARGS | CO_VARKEYWORDS |
                            CO_GENERATOR | CO_COROUTINE | CO_ITERABLE_COROUTINE |
                            CO_ASYNC_GENERATOR;

// Whether a call into the interpreter failed while judging (out of memory):
// then there is no verdict either way, and a later call judges again.
struct Interrupted {
  bool failed = false;

  // Takes the pending error at once; judging goes on without its answer.
  void take() noexcept {
    PyErr_Clear();
    failed = true;
  }
};

// An attribute of a code object, or null with nothing pending.
Ref code_attribute(PyObject* code, const char* name, Interrupted& interrupted) noexcept {
  Ref value = Ref::adopt(PyObject_GetAttrString(code, name));
  if (!value) interrupted.take();
  return value;
}

// Whether two attributes of two code objects are equal. Code objects expose
// plain builtin values (ints, bytes, tuples of exact strs), so neither the
// reads nor the comparison run Python code.
bool same_attribute(PyObject* code, PyObject* model, const char* name,
                    Interrupted& interrupted) noexcept {
  Ref mine = code_attribute(code, name, interrupted);
  if (!mine) return false;
  Ref theirs = code_attribute(model, name, interrupted);
  if (!theirs) return false;
  int equal = PyObject_RichCompareBool(mine.get(), theirs.get(), Py_EQ);
  if (equal < 0) interrupted.take();
  return equal == 1;
}

// Flags of a code object, or -1.
long code_flags(PyObject* code, Interrupted& interrupted) noexcept {
  Ref flags = code_attribute(code, "co_flags", interrupted);
  if (!flags || !PyLong_CheckExact(flags.get())) return -1;
  long value = PyLong_AsLong(flags.get());
  if (value == -1 && PyErr_Occurred()) interrupted.take();
  return value;
}

// The name of the slot that `code` reads, where it does exactly what the
// model does with its slot: `return self.<slot>.hex()`; else null.
Ref hex_slot_name(PyObject* code, PyObject* model, Interrupted& interrupted) noexcept {
  if (!PyCode_Check(code)) return {};
  for (const char* name : same_code_attributes)
    if (!same_attribute(code, model, name, interrupted)) return {};
  long flags = code_flags(code, interrupted);
  if (flags == -1) return {};
  long model_flags = code_flags(model, interrupted);
  if (model_flags == -1 || (flags & call_flags) != (model_flags & call_flags)) return {};
  Ref names = code_attribute(code, "co_names", interrupted);
  if (!names) return {};
  Ref model_names = code_attribute(model, "co_names", interrupted);
  if (!model_names) return {};
  // The model reads its slot by the first name and calls the second.
  if (!PyTuple_CheckExact(names.get()) || PyTuple_GET_SIZE(names.get()) != 2 ||
      !PyUnicode_CheckExact(PyTuple_GET_ITEM(names.get(), 0)) ||
      !PyUnicode_CheckExact(PyTuple_GET_ITEM(names.get(), 1)) ||
      // Exact strs on both sides: the comparison cannot fail.
      PyUnicode_Compare(PyTuple_GET_ITEM(names.get(), 1), PyTuple_GET_ITEM(model_names.get(), 1)) !=
          0)
    return {};
  return Ref::retain(PyTuple_GET_ITEM(names.get(), 0));
}

// Looks a name up on the type alone, as Python does before any instance
// lookup, and holds what it finds: the lookup can run Python code that drops
// the class's own reference.
Ref held_lookup(PyTypeObject* type, PyObject* name) noexcept {
  return Ref::retain(compat::type_lookup(type, name));
}

// Whether str() on an instance of `type` runs `self.<slot>.hex()` and nothing
// else, reading the slot at a fixed offset; if so, `known` gets where the id
// is and which __str__ was judged. Python code may run inside the lookups, so
// the caller keeps the verdict only where the type's version tag held.
bool is_hex_object_id(const ModuleState& state, PyTypeObject* type, KnownObjectIdType& known,
                      Interrupted& interrupted) {
  // isinstance(obj, datetime) reads obj.__class__; with the generic lookup
  // and object's own descriptor that is the type itself, so the answer
  // follows from the type. So does the __qualname__, read from the struct.
  if (!Py_IS_TYPE(type, &PyType_Type) || !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) ||
      type->tp_getattro != PyObject_GenericGetAttr || type->tp_itemsize != 0 ||
      is_date_time_type(state, type))
    return false;
  const Names& names = state.names;
  Ref object_class = held_lookup(&PyBaseObject_Type, names.class_name.get());
  Ref own_class = held_lookup(type, names.class_name.get());
  if (!object_class || own_class.get() != object_class.get()) return false;

  // str() calls the __str__ found on the type: a plain Python function runs
  // its code with the instance as its one argument.
  Ref str_method = held_lookup(type, names.str_name.get());
  if (!str_method || !PyFunction_Check(str_method.get())) return false;
  Ref str_code = Ref::retain(compat::function_code(str_method.get()));
  Ref slot_name = hex_slot_name(str_code.get(), known.model_code.get(), interrupted);
  if (!slot_name) return false;

  // The slot is a member descriptor, which no instance attribute can shadow.
  Ref slot = held_lookup(type, slot_name.get());
  if (!slot || !Py_IS_TYPE(slot.get(), &PyMemberDescr_Type) ||
      !PyType_IsSubtype(type, PyDescr_TYPE(slot.get())))
    return false;
  Py_ssize_t offset = compat::object_slot_offset(slot.get());
  if (offset < 0) return false;

  // str() ran since the name was read, and may have renamed the class.
  PyObject* qualname = compat::heap_type_qualname(type);
  if (!is_unicode_equal(qualname, object_id_name)) return false;
  known.qualname = Ref::retain(qualname);
  known.id_offset = offset;
  known.str_method = std::move(str_method);
  known.str_code = std::move(str_code);
  return true;
}

// Whether the shortcut writes for `obj` the text that its str() gave.
bool shortcut_agrees(const KnownObjectIdType& known, PyObject* obj, std::string_view text) {
  PyObject* id = id_in_slot(obj, known.id_offset);
  if (id == nullptr) return false;
  std::array<char, 2 * object_id_bytes> written;
  write_hex(id_bytes(id), written);
  return std::string_view(written.data(), written.size()) == text;
}

// After str() gave `text` for `obj`, whose type is named ObjectId: judges the
// type once per version of it, and remembers the verdict.
void learn_object_id_type(ModuleState& state, PyObject* obj, std::string_view text) {
  KnownObjectIdType& known = state.known_object_id;
  if (is_judged_hex(known, obj) || is_judged(known.other, obj)) return;
  if (!known.model_code) {
    known.model_code = compile_model();
    if (!known.model_code) return;
  }
  // Held: Python code in the lookups may give the object another class and
  // drop the last other reference to this one.
  Ref held_type = Ref::retain(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
  auto* type = reinterpret_cast<PyTypeObject*>(held_type.get());
  if (!compat::assign_version_tag(type, state.names.str_name.get())) return;
  unsigned int tag = compat::version_tag(type);

  KnownObjectIdType candidate{};
  candidate.model_code = Ref::retain(known.model_code.get());
  Interrupted interrupted;
  bool is_hex = is_hex_object_id(state, type, candidate, interrupted);
  // Python code that ran in the lookups may have changed the type, or
  // assigned another type to the object; then the verdict is not kept.
  if (interrupted.failed || Py_TYPE(obj) != type || compat::version_tag(type) != tag) return;
  is_hex = is_hex && shortcut_agrees(candidate, obj, text);
  JudgedType judged{std::move(held_type), tag};
  if (is_hex) {
    candidate.hex_type = std::move(judged);
    candidate.other = std::move(known.other);
    install(known, std::move(candidate));
  } else {
    install(known.other, std::move(judged));
  }
}
#endif  // TEVO_OBJECT_ID_SHORTCUT

Result<Ref> serialize_body(PyObject* module, PyObject* obj) {
  ModuleState& state = module_state(module);
#if TEVO_OBJECT_ID_SHORTCUT
  if (PyObject* id = known_id_bytes(state, obj)) return hex_mapping(state, id);
#endif

  DateTimeOutcome date = date_time_rule(state, obj);
  if (auto* parts = std::get_if<DateParts>(&date)) return date_mapping(state, *parts);
  if (auto* error = std::get_if<ErrorValue>(&date)) return std::move(*error);

  Result<bool> named = named_object_id(state.names, obj);
  if (!named) return std::move(named).error();
  if (!named.value()) return ErrorValue::with_message(PyExc_TypeError, refusal);

  Result<Utf8Text> text = object_text(obj);
  if (!text) return std::move(text).error();
#if TEVO_OBJECT_ID_SHORTCUT
  learn_object_id_type(state, obj, text.value().text);
#endif
  return result_mapping(state.names.object_id_tag.get(), own_str(text.value()));
}

// Flattened: the paths run in one frame; the error builders and the keyword
// path are marked to stay out of line.
TEVO_FLATTEN TEVO_NOINLINE PyObject* serialize_any(PyObject* module, PyObject* args,
                                                   PyObject* kwargs) noexcept {
  return run_entry<serialize_body>(signature, module, args, kwargs);
}

}  // namespace

void clear_known_object_ids(KnownObjectIdType& known) noexcept {
  install(known, KnownObjectIdType{});
}

int visit_known_object_ids(const KnownObjectIdType& known, visitproc visit, void* arg) noexcept {
  for (const Ref* held : {&known.hex_type.type, &known.str_method, &known.str_code, &known.qualname,
                          &known.other.type, &known.model_code})
    Py_VISIT(held->get());
  return 0;
}

// The commonest calls, one positional date-time without a time zone or
// ObjectId of the judged hex type, run in a small frame of their own and make
// what serialize_any would. The two tests take disjoint types: the date rule
// decides for every date-time, so no date-time type is ever judged.
// Flattened, and the pieces it calls marked always-inline, so that every
// compiler builds it as one function.
TEVO_FLATTEN PyObject* serialize_entry(PyObject* module, PyObject* args,
                                       PyObject* kwargs) noexcept {
  if (passes_one_positional(signature, args, kwargs)) {
    PyObject* obj = PyTuple_GET_ITEM(args, 0);
    const ModuleState& state = module_state(module);
    if (std::optional<DateParts> parts = plain_date_time_parts(state, obj))
      return to_python(date_mapping(state, *parts));
#if TEVO_OBJECT_ID_SHORTCUT
    if (PyObject* id = known_id_bytes(state, obj)) return to_python(hex_mapping(state, id));
#endif
  }
  return serialize_any(module, args, kwargs);
}

}  // namespace tevo
