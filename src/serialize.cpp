#include "serialize.hpp"

#include "date_time.hpp"

#include <cstring>

namespace tevo {

namespace {

constexpr std::string_view object_id_name = "ObjectId";
constexpr std::string_view refusal = "Type is not JSON serializable";

InternedName date_tag{"$date"};
InternedName object_id_tag{"$oid"};

constexpr ParameterSpec parameters[] = {{"obj", false, false}};
constexpr Signature signature{"serialize()", parameters};

constexpr Py_UCS4 max_ascii = 127;

// A new str of one-byte characters (ASCII or Latin-1), copied as stored.
Result<Ref> one_byte_str(std::string_view characters, Py_UCS4 max_char) noexcept {
  Ref str = Ref::adopt(PyUnicode_New(static_cast<Py_ssize_t>(characters.size()), max_char));
  if (!str) return ErrorValue::fetch();
  std::memcpy(PyUnicode_1BYTE_DATA(str.get()), characters.data(), characters.size());
  return str;
}

// A new exact str with the text, held by nobody else. One-byte text cannot
// hold a surrogate, so its characters are copied as stored rather than
// decoded again from UTF-8.
Result<Ref> own_str(const Utf8Text& text) noexcept {
  PyObject* source = text.owner.get();
  if (PyUnicode_KIND(source) == PyUnicode_1BYTE_KIND) {
    std::string_view stored(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(source)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(source)));
    return one_byte_str(stored, PyUnicode_MAX_CHAR_VALUE(source));
  }
  return new_str(text.text);
}

// The one-entry dict handed to the caller, made once the text is complete.
Result<Ref> result_mapping(InternedName& tag, Result<Ref> value) noexcept {
  if (!value.ok()) return value.error();
  Result<PyObject*> key = tag.get();
  if (!key.ok()) return key.error();
  Ref mapping = Ref::adopt(PyDict_New());
  if (!mapping) return ErrorValue::fetch();
  if (PyDict_SetItem(mapping.get(), key.value(), value.value().get()) < 0)
    return ErrorValue::fetch();
  return mapping;
}

// Only the object's own type counts, and only its exact __qualname__ bytes.
Result<bool> named_object_id(PyObject* obj) {
  Result<Ref> qualname = type_qualname(obj);
  if (!qualname.ok()) return qualname.error();
  if (!PyUnicode_Check(qualname.value().get())) {
    return ErrorValue::type_mismatch(qualname.value().get(), TargetKind::str);
  }
  Result<std::string_view> name = utf8_of(qualname.value().get());
  if (!name.ok()) return name.error();
  return name.value() == object_id_name;
}

Result<Ref> serialize_body(PyObject* obj) {
  if (std::optional<Result<DateText>> date = date_time_rule(obj)) {
    if (!date->ok()) return date->error();
    return result_mapping(date_tag, one_byte_str(date->value().view(), max_ascii));
  }

  Result<bool> named = named_object_id(obj);
  if (!named.ok()) return named.error();
  if (!named.value()) return ErrorValue::with_message(PyExc_TypeError, std::string(refusal));

  Result<Utf8Text> text = object_text(obj);
  if (!text.ok()) return text.error();
  // An exact str of its own, whatever str() returned.
  return result_mapping(object_id_tag, own_str(text.value()));
}

}  // namespace

// Flattened: the whole call path in one frame, since it runs millions of
// times per dump; the error builders are kept out of line.
[[gnu::flatten]] PyObject* serialize_entry(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return run_entry(signature, serialize_body, args, kwargs);
}

}  // namespace tevo
