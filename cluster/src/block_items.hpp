// The items of one block, as the client packs them, turned into core items.
//
// Packed forms (built by kavrel_dask._items):
//   protein sequences  a list of str, taken as UTF-8 as kavrel takes them;
//   bit fingerprints   (words, lengths): item i has lengths[i] bits stored in
//                      ceil(lengths[i] / 64) little-endian u64 words, the
//                      items' words back to back;
//   real fingerprints  (values, lengths): item i is the next lengths[i]
//                      float32 values.
// Every item keeps its own length. Fingerprints are made by the same core
// constructors that kavrel's own conversions end in, so the records (and
// their cached counts and norms) are those kavrel would make.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "utils/fingerprints.hpp"

namespace kavrel::cluster {

/// ValueError or TypeError when the payload is not the packed form of Item.
template <class Item>
std::vector<Item> block_items(PyObject* payload);

template <>
std::vector<std::string> block_items<std::string>(PyObject* payload);
template <>
std::vector<BitFingerprint> block_items<BitFingerprint>(PyObject* payload);
template <>
std::vector<RealFingerprint> block_items<RealFingerprint>(PyObject* payload);

}  // namespace kavrel::cluster
