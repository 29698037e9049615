// Conversion of a Python dataset (a list, tuple, NumPy array, ...) into the
// core items of one item type, in iteration order.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "utils/fingerprints.hpp"

namespace kavrel::py {

/// A str is refused, the object must pass the sequence check, and the first
/// item that fails its item rule ends the conversion with its error.
template <class Item>
std::vector<Item> convert_dataset(PyObject* dataset);

extern template std::vector<std::string> convert_dataset<std::string>(PyObject*);
extern template std::vector<BitFingerprint> convert_dataset<BitFingerprint>(PyObject*);
extern template std::vector<RealFingerprint> convert_dataset<RealFingerprint>(PyObject*);

}  // namespace kavrel::py
