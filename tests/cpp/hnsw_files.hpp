// Index records as the bytes of their files, and files back as records,
// through the index file functions themselves and a temporary file: what
// the tests of the layout compare. Also a graph from plain lists, built as
// a state load builds it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "core/hnsw/graph.hpp"
#include "core/hnsw/hnsw_index.hpp"
#include "core/hnsw/layer_lists.hpp"
#include "core/hnsw/stored_state.hpp"
#include "utils/fault.hpp"

namespace kavrel::hnsw::testing {

using Bytes = std::vector<std::uint8_t>;

/// A new empty file in the temporary directory, removed with the object.
class ScratchFile {
 public:
  ScratchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrel-record-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) fault("mkstemp failed");
    ::close(fd);
    path_ = pattern;
  }
  ~ScratchFile() { ::unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

  void write(std::span<const std::uint8_t> bytes) const {
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
};

/// The bytes save_index writes for `index`.
inline Bytes file_bytes(const HNSWIndex& index) {
  const ScratchFile file;
  if (!save_index(index, file.path())) fault("save_index failed");
  return file.read();
}

/// What load_index makes of a file of `bytes`.
inline Result<HNSWIndex> load_bytes(std::span<const std::uint8_t> bytes) {
  const ScratchFile file;
  file.write(bytes);
  return load_index(file.path());
}

/// What read_state makes of the file of `index` for `dataset_size` items.
inline Result<StoredState> restore(const HNSWIndex& index, std::uint64_t dataset_size) {
  const ScratchFile file;
  if (!save_index(index, file.path())) fault("save_index failed");
  return read_state(file.path(), dataset_size);
}

/// Whether two records would write the same file.
inline bool same_record(const HNSWIndex& a, const HNSWIndex& b) { return file_bytes(a) == file_bytes(b); }

/// A graph of n nodes holding exactly `layers`, through GraphLoader, with
/// its errors.
inline Result<HGraph> graph_of(std::uint64_t n, std::span<const LayerLists> layers, std::uint64_t cap0 = 32,
                               std::uint64_t cap = 16) {
  GraphLoader loader(n, layers.size(), cap0, cap);
  for (std::size_t layer = 0; layer < layers.size() && loader.ok(); ++layer) {
    loader.begin_layer(layer, layers[layer].size());
    for (std::size_t v = 0; v < layers[layer].size() && loader.ok(); ++v) loader.list(v, layers[layer].list(v));
  }
  return std::move(loader).finish();
}

}  // namespace kavrel::hnsw::testing
