/*
 * Turns one block's packed payload into core items: protein strings from a list of str, and bit or
 * real fingerprints from a (flat, lengths) tuple. Both fingerprint forms go through unpack. It
 * reads the two buffers through BufferOf, copies out the lengths, then walks them in order,
 * cutting each item's elements off the front of the flat buffer and handing them to a maker. Any
 * malformed payload raises a Python TypeError or ValueError.
 */
#include "block_items.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "buffer_view.hpp"
#include "python_errors.hpp"

namespace kavrel::cluster {
namespace {

// Words are copied out as raw bytes, so only a little-endian host reads the packed u64 values as
// they were written; other hosts fail to build.
static_assert(std::endian::native == std::endian::little,
              "packed fingerprint words are little-endian u64");

/// A contiguous buffer read as elements of type T. Buffers that arrive
/// through Dask's transport need not be aligned for T, so elements are
/// copied out byte-wise, never read in place.
template <class T>
class BufferOf {
 public:
  explicit BufferOf(PyObject* object) : view_(object) {
    // Without this check, the division in size() would silently drop a trailing partial element.
    if (view_.bytes().size() % sizeof(T) != 0) {
      raise(PyExc_ValueError, "packed block: a buffer's size is not a whole number of elements");
    }
  }

  std::size_t size() const noexcept { return view_.bytes().size() / sizeof(T); }

  /// Elements [at, at + count).
  std::vector<T> copy(std::size_t at, std::size_t count) const {
    std::vector<T> out(count);
    // out.data() may be null when count is 0, and memcpy needs valid pointers even for zero bytes.
    if (count != 0) std::memcpy(out.data(), view_.bytes().data() + at * sizeof(T), count * sizeof(T));
    return out;
  }

 private:
  BufferView view_;
};

/// Unpacks (flat, lengths) into one item per length; `units(length)` is the
/// number of flat elements an item of that length occupies, and
/// `make(elements, length)` the item.
template <class Element, class Units, class Make>
auto unpack(PyObject* payload, Units units, Make make) {
  if (!PyTuple_Check(payload) || PyTuple_GET_SIZE(payload) != 2) {
    raise(PyExc_TypeError, "packed block: expected a (flat, lengths) tuple");
  }
  const BufferOf<Element> flat(PyTuple_GET_ITEM(payload, 0));
  const BufferOf<std::uint64_t> lengths_buffer(PyTuple_GET_ITEM(payload, 1));
  const std::vector<std::uint64_t> lengths = lengths_buffer.copy(0, lengths_buffer.size());
  // The item type is whatever make returns.
  std::vector<decltype(make(std::vector<Element>(), std::uint64_t{0}))> items;
  items.reserve(lengths.size());
  std::size_t at = 0;
  for (const std::uint64_t length : lengths) {
    const std::uint64_t count = units(length);
    // Written as count > size - at because at never exceeds the size, so nothing wraps, whereas at
    // + count could overflow. Example: 10 elements, at 8, count 3 gives 3 > 2, which raises.
    if (count > flat.size() - at) raise(PyExc_ValueError, "packed block: lengths exceed the flat buffer");
    items.push_back(make(flat.copy(at, static_cast<std::size_t>(count)), length));
    at += static_cast<std::size_t>(count);
  }
  // With lengths {2, 3} over 6 floats, at ends at 5 and this raises.
  if (at != flat.size()) raise(PyExc_ValueError, "packed block: lengths do not cover the flat buffer");
  return items;
}

}  // namespace

template <>
std::vector<std::string> block_items<std::string>(PyObject* payload) {
  if (!PyList_Check(payload)) raise(PyExc_TypeError, "packed block: expected a list of str");
  std::vector<std::string> items;
  items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(payload)));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(payload); ++i) {
    PyObject* item = PyList_GET_ITEM(payload, i);
    if (!PyUnicode_Check(item)) raise(PyExc_TypeError, "packed block: expected a list of str");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    // A failed UTF-8 conversion leaves its Python error set, and PythonError carries it out.
    if (text == nullptr) throw PythonError{};
    items.emplace_back(text, static_cast<std::size_t>(size));
  }
  return items;
}

template <>
std::vector<BitFingerprint> block_items<BitFingerprint>(PyObject* payload) {
  return unpack<std::uint64_t>(
      payload, [](std::uint64_t bits) { return bits / 64 + (bits % 64 != 0 ? 1 : 0); },
      [](std::vector<std::uint64_t> words, std::uint64_t bits) {
        return BitFingerprint(std::move(words), static_cast<std::size_t>(bits));
      });
}

template <>
std::vector<RealFingerprint> block_items<RealFingerprint>(PyObject* payload) {
  return unpack<float>(
      payload, [](std::uint64_t values) { return values; },
      [](std::vector<float> values, std::uint64_t) { return RealFingerprint(std::move(values)); });
}

}  // namespace kavrel::cluster
