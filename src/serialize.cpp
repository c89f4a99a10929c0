#include "serialize.hpp"

#include "date_time.hpp"
#include "lib.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <structmember.h>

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
Result<Ref> result_mapping(PyObject* tag, Result<Ref> value) noexcept {
  if (!value) return std::move(value).error();
  Ref mapping = Ref::adopt(PyDict_New());
  if (!mapping) return ErrorValue::fetch();
  if (PyDict_SetItem(mapping.get(), tag, value.value().get()) < 0) return ErrorValue::fetch();
  return mapping;
}

// A new exact str with the text, even where str() returned a subclass or a
// str the caller may hold.
Result<Ref> own_str(const Utf8Text& text) noexcept {
  // ASCII text is its own UTF-8 and needs no decoding.
  if (PyUnicode_IS_ASCII(text.owner.get())) return new_ascii_str(text.text);
  return new_str(text.text);
}

bool is_ascii_str(PyObject* str) noexcept {
  return PyUnicode_Check(str) && PyUnicode_IS_ASCII(str);
}

bool is_unicode_equal(PyObject* str, std::string_view ascii) noexcept {
  return is_ascii_str(str) &&
         std::string_view(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(str)),
                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(str))) == ascii;
}

// Whether the object's own type has exactly the __qualname__ "ObjectId".
Result<bool> named_object_id(const Names& names, PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  // With `type` itself as the metatype, __qualname__ is read from the type
  // struct, so this gives what the attribute read below would.
  if (Py_IS_TYPE(type, &PyType_Type) && PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
    PyObject* qualname = reinterpret_cast<PyHeapTypeObject*>(type)->ht_qualname;
    if (is_ascii_str(qualname)) return is_unicode_equal(qualname, object_id_name);
  }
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

constexpr std::size_t object_id_bytes = 12;

// Whether `obj` is of the judged type, unchanged since.
bool is_judged(const JudgedType& judged, PyObject* obj) noexcept {
  PyTypeObject* type = Py_TYPE(obj);
  if (type != judged.type) return false;
#if PY_VERSION_HEX < 0x030C0000
  // These versions clear only the flag when a type changes.
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return false;
#endif
  return judged.version_tag != 0 && type->tp_version_tag == judged.version_tag;
}

// The id bytes in an instance's slot, or null where it holds anything else
// (then str() decides, as for any other ObjectId).
PyObject* id_in_slot(PyObject* obj, Py_ssize_t offset) noexcept {
  PyObject* id = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
  if (id == nullptr || !PyBytes_CheckExact(id) || PyBytes_GET_SIZE(id) != object_id_bytes)
    return nullptr;
  return id;
}

// The id bytes of an instance of bson's ObjectId, while the type is as it was
// judged; otherwise null.
PyObject* known_id_bytes(const KnownObjectIdType& known, PyObject* obj) noexcept {
  if (!is_judged(known.bson, obj) || PyFunction_GET_CODE(known.str_method) != known.str_code)
    return nullptr;
  // A class's name can change without a new version tag (3.13 gives none),
  // so it is checked again: the judged object itself, or an equal text.
  PyObject* qualname = reinterpret_cast<PyHeapTypeObject*>(Py_TYPE(obj))->ht_qualname;
  if (qualname != known.qualname.get() && !is_unicode_equal(qualname, object_id_name))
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

// Looks an attribute up on the type alone, as Python does before any
// instance lookup; borrowed, and null when absent. _PyType_Lookup is the
// interpreter's own MRO walk: unlike an attribute read, it runs no Python code.
PyObject* type_lookup(PyTypeObject* type, const char* name) noexcept {
  Ref key = Ref::adopt(PyUnicode_InternFromString(name));
  if (!key) {
    PyErr_Clear();
    return nullptr;
  }
  return _PyType_Lookup(type, key.get());
}

// Whether `type` is bson's ObjectId as shipped; if so, `bson` gets where it
// keeps the id and which __str__ it runs. A yes means every answer the
// shortcut gives is the one the general path gives.
bool is_bson_object_id(const ModuleState& state, PyTypeObject* type, KnownObjectIdType& bson) {
  // isinstance(obj, datetime) reads obj.__class__; with the generic lookup
  // and object's own descriptor that is the type itself, so the answer
  // follows from the type. So does the __qualname__, read from the struct.
  if (!Py_IS_TYPE(type, &PyType_Type) || !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) ||
      type->tp_getattro != PyObject_GenericGetAttr || is_date_time_type(state, type))
    return false;
  PyObject* object_class = type_lookup(&PyBaseObject_Type, "__class__");
  if (object_class == nullptr || type_lookup(type, "__class__") != object_class) return false;

  PyObject* str_method = type_lookup(type, "__str__");
  if (str_method == nullptr || !PyFunction_Check(str_method)) return false;
  auto* function = reinterpret_cast<PyFunctionObject*>(str_method);
  if (!is_unicode_equal(function->func_module, "bson.objectid") ||
      !is_unicode_equal(function->func_qualname, "ObjectId.__str__"))
    return false;

  PyObject* slot = type_lookup(type, "_ObjectId__id");
  if (slot == nullptr || !Py_IS_TYPE(slot, &PyMemberDescr_Type)) return false;
  auto* member = reinterpret_cast<PyMemberDescrObject*>(slot);
  if (member->d_member->type != T_OBJECT_EX || member->d_member->offset <= 0 ||
      !PyType_IsSubtype(type, PyDescr_TYPE(member)))
    return false;
  // str() ran since the name was read, and may have renamed the class.
  PyObject* qualname = reinterpret_cast<PyHeapTypeObject*>(type)->ht_qualname;
  if (!is_unicode_equal(qualname, object_id_name)) return false;
  bson.qualname = Ref::retain(qualname);
  bson.id_offset = member->d_member->offset;
  bson.str_method = str_method;
  bson.str_code = PyFunction_GET_CODE(str_method);
  return true;
}

// Whether the shortcut writes for `obj` the text that its str() gave.
bool shortcut_agrees(const KnownObjectIdType& bson, PyObject* obj, std::string_view text) {
  PyObject* id = id_in_slot(obj, bson.id_offset);
  if (id == nullptr) return false;
  std::array<char, 2 * object_id_bytes> written;
  write_hex(id_bytes(id), written);
  return std::string_view(written.data(), written.size()) == text;
}

// After str() gave `text` for `obj`, whose type is named ObjectId: judges the
// type once per version of it, and remembers the verdict.
void learn_object_id_type(ModuleState& state, PyObject* obj, std::string_view text) {
  KnownObjectIdType& known = state.known_object_id;
  if (is_judged(known.bson, obj) || is_judged(known.other, obj)) return;
  PyTypeObject* type = Py_TYPE(obj);
#if PY_VERSION_HEX >= 0x030C0000
  if (!PyUnstable_Type_AssignVersionTag(type)) return;
#endif
  KnownObjectIdType candidate{};
  bool is_bson = is_bson_object_id(state, type, candidate) && shortcut_agrees(candidate, obj, text);
  // Read after the lookups above, which assign a tag where there was none.
  JudgedType judged{type, type->tp_version_tag};
  if (!is_judged(judged, obj)) return;
  if (is_bson) {
    candidate.bson = judged;
    candidate.other = known.other;
    known = std::move(candidate);
  } else {
    known.other = judged;
  }
}

Result<Ref> serialize_body(PyObject* module, PyObject* obj) {
  ModuleState& state = module_state(module);
  if (PyObject* id = known_id_bytes(state.known_object_id, obj))
    return result_mapping(state.names.object_id_tag.get(), hex_str(id));

  DateTimeOutcome date = date_time_rule(state, obj);
  if (auto* text = std::get_if<DateText>(&date))
    return result_mapping(
        state.names.date_tag.get(),
        new_ascii_str(text->size, [text](std::span<char> out) { text->copy_to(out); }));
  if (auto* error = std::get_if<ErrorValue>(&date)) return std::move(*error);

  Result<bool> named = named_object_id(state.names, obj);
  if (!named) return std::move(named).error();
  if (!named.value()) return ErrorValue::with_message(PyExc_TypeError, refusal);

  Result<Utf8Text> text = object_text(obj);
  if (!text) return std::move(text).error();
  learn_object_id_type(state, obj, text.value().text);
  return result_mapping(state.names.object_id_tag.get(), own_str(text.value()));
}

}  // namespace

// Flattened: the common paths run in one frame; what must stay out of line
// (error builders, the keyword path, the time-zone calls) says so itself.
TEVO_FLATTEN PyObject* serialize_entry(PyObject* module, PyObject* args,
                                       PyObject* kwargs) noexcept {
  return run_entry<serialize_body>(signature, module, args, kwargs);
}

}  // namespace tevo
