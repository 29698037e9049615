// Python classes BitFingerprint and RealFingerprint (module kavrel.utils)
// and the conversions from RDKit vectors, NumPy arrays and lists that the
// dataset conversion shares with them.
#pragma once

#include <Python.h>

#include "py/src/binding/types.hpp"
#include "utils/fingerprints.hpp"

namespace kavrel::py {

template <>
struct ClassTraits<BitFingerprint> {
  static const ClassSpec& spec();
};
template <>
struct ClassTraits<RealFingerprint> {
  static const ClassSpec& spec();
};

/// From an RDKit bit vector (GetNumBits/GetOnBits); SparseBitVect refused.
BitFingerprint bit_from_rdkit(PyObject* fp);
/// From anything whose tolist() gives bytes or ints 0..255 (non-zero = set).
BitFingerprint bit_from_np(PyObject* array);
/// From a sequence of bools (True/False or NumPy bool scalars).
BitFingerprint bit_from_list(PyObject* values);

/// From an RDKit count vector (GetLength/GetNonzeroElements), at most 2^24 long.
RealFingerprint real_from_rdkit(PyObject* fp);
/// From anything whose tolist() gives a flat list of numbers.
RealFingerprint real_from_np(PyObject* array);
/// From a sequence of numbers, each rounded to f32.
RealFingerprint real_from_list(PyObject* values);

}  // namespace kavrel::py
