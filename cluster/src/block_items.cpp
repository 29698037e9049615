#include "block_items.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "python_errors.hpp"

namespace kavrel::cluster {
namespace {

static_assert(std::endian::native == std::endian::little,
              "packed fingerprint words are little-endian u64");

/// A contiguous buffer of elements of type T, held for the view's lifetime.
template <class T>
class BufferOf {
 public:
  explicit BufferOf(PyObject* object) {
    if (PyObject_GetBuffer(object, &view_, PyBUF_C_CONTIGUOUS) != 0) throw PythonError{};
    if (view_.len % static_cast<Py_ssize_t>(sizeof(T)) != 0) {
      PyBuffer_Release(&view_);
      raise(PyExc_ValueError, "packed block: a buffer's size is not a whole number of elements");
    }
  }
  ~BufferOf() { PyBuffer_Release(&view_); }
  BufferOf(const BufferOf&) = delete;
  BufferOf& operator=(const BufferOf&) = delete;

  std::span<const T> elements() const noexcept {
    return {static_cast<const T*>(view_.buf), static_cast<std::size_t>(view_.len) / sizeof(T)};
  }

 private:
  Py_buffer view_{};
};

/// Unpacks (flat, lengths) into one item per length; `units(length)` is the
/// number of flat elements an item of that length occupies.
template <class Element, class Units, class Make>
auto unpack(PyObject* payload, Units units, Make make) {
  if (!PyTuple_Check(payload) || PyTuple_GET_SIZE(payload) != 2) {
    raise(PyExc_TypeError, "packed block: expected a (flat, lengths) tuple");
  }
  const BufferOf<Element> flat(PyTuple_GET_ITEM(payload, 0));
  const BufferOf<std::uint64_t> lengths(PyTuple_GET_ITEM(payload, 1));
  const std::span<const Element> elements = flat.elements();
  std::vector<decltype(make(elements, std::uint64_t{0}))> items;
  items.reserve(lengths.elements().size());
  std::size_t at = 0;
  for (const std::uint64_t length : lengths.elements()) {
    const std::uint64_t count = units(length);
    if (count > elements.size() - at) raise(PyExc_ValueError, "packed block: lengths exceed the flat buffer");
    items.push_back(make(elements.subspan(at, static_cast<std::size_t>(count)), length));
    at += static_cast<std::size_t>(count);
  }
  if (at != elements.size()) raise(PyExc_ValueError, "packed block: lengths do not cover the flat buffer");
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
    if (text == nullptr) throw PythonError{};
    items.emplace_back(text, static_cast<std::size_t>(size));
  }
  return items;
}

template <>
std::vector<BitFingerprint> block_items<BitFingerprint>(PyObject* payload) {
  return unpack<std::uint64_t>(
      payload, [](std::uint64_t bits) { return bits / 64 + (bits % 64 != 0 ? 1 : 0); },
      [](std::span<const std::uint64_t> words, std::uint64_t bits) {
        return BitFingerprint(std::vector<std::uint64_t>(words.begin(), words.end()),
                              static_cast<std::size_t>(bits));
      });
}

template <>
std::vector<RealFingerprint> block_items<RealFingerprint>(PyObject* payload) {
  return unpack<float>(
      payload, [](std::uint64_t values) { return values; },
      [](std::span<const float> values, std::uint64_t) {
        return RealFingerprint(std::vector<float>(values.begin(), values.end()));
      });
}

}  // namespace kavrel::cluster
