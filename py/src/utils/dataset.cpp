/*
 * Turns a Python dataset into a vector of core items: convert_dataset walks the object's iterator
 * and passes each item to the extract specialisation for the item type. For fingerprints, extract
 * tries a fixed order: an instance of the class, then an object with the RDKit method, then one
 * with a dtype attribute, then a plain list. Only the list fallback rewrites its failure into a
 * TypeError; errors from the other paths propagate as raised.
 */
#include "py/src/utils/dataset.hpp"

#include "py/src/binding/convert.hpp"
#include "py/src/binding/errors.hpp"
#include "py/src/binding/types.hpp"
#include "py/src/utils/fingerprints.hpp"

namespace kavrel::py {
namespace {

/// True when `object` has the attribute; any error but AttributeError
/// propagates.
bool has_attribute(PyObject* object, const char* name) {
  // The attribute's value is fetched and dropped at once, so a property getter on the item does
  // run.
  Ref value = Ref::steal(PyObject_GetAttrString(object, name));
  if (value) return true;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error_already_set();
  PyErr_Clear();
  return false;
}

/// Runs `read`, replacing any failure by TypeError(message).
template <class Read>
auto or_type_error(const char* message, Read&& read) {
  try {
    return read();
  } catch (const PyErrAlreadySet&) {
    // The original error is cleared first so that only the TypeError stays pending.
    PyErr_Clear();
    raise(PyExc_TypeError, message);
  }
}

// The item rule of each item type.
template <class Item>
Item extract(PyObject* item);

template <>
std::string extract<std::string>(PyObject* item) {
  return std::string(to_utf8(item));
}

template <>
BitFingerprint extract<BitFingerprint>(PyObject* item) {
  if (is_instance<BitFingerprint>(item)) return *Shared<BitFingerprint>(item);
  // Order matters: an object with both GetNumBits and dtype is read as an RDKit vector.
  if (has_attribute(item, "GetNumBits")) return bit_from_rdkit(item);
  if (has_attribute(item, "dtype")) return bit_from_np(item);
  return or_type_error(
      "cannot convert to BitFingerprint: expected ExplicitBitVect, numpy array, or list of "
      "booleans",
      [&] { return bit_from_list(item); });
}

template <>
RealFingerprint extract<RealFingerprint>(PyObject* item) {
  if (is_instance<RealFingerprint>(item)) return *Shared<RealFingerprint>(item);
  if (has_attribute(item, "GetNonzeroElements")) return real_from_rdkit(item);
  if (has_attribute(item, "dtype")) return real_from_np(item);
  return or_type_error(
      "cannot convert to RealFingerprint: expected UIntSparseIntVect, numpy array, or list of "
      "floats",
      [&] { return real_from_list(item); });
}

}  // namespace

template <class Item>
std::vector<Item> convert_dataset(PyObject* dataset) {
  // Checked before the sequence test, since a str passes that test and would otherwise become one
  // item per character.
  if (PyUnicode_Check(dataset)) raise_str_for_list();
  if (!PySequence_Check(dataset)) raise_not_instance(dataset, "Sequence");
  std::vector<Item> items;
  const Py_ssize_t size = PyObject_Length(dataset);
  if (size < 0) {
    PyErr_Clear();  // the length only sizes the result
  } else {
    items.reserve(static_cast<std::size_t>(size));
  }
  Ref iterator = check(PyObject_GetIter(dataset));
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    items.push_back(extract<Item>(item.get()));
  }
  // PyIter_Next returns null both at the end and on error; the pending-error check tells the two
  // apart.
  if (PyErr_Occurred()) throw_error_already_set();
  return items;
}

// The header declares these as extern templates, so these three are the only item types
// convert_dataset can be linked for.
template std::vector<std::string> convert_dataset<std::string>(PyObject*);
template std::vector<BitFingerprint> convert_dataset<BitFingerprint>(PyObject*);
template std::vector<RealFingerprint> convert_dataset<RealFingerprint>(PyObject*);

}  // namespace kavrel::py
