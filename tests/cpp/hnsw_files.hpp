// Index records as the bytes of their files, and files back as records,
// through the index file functions themselves and a file in memory: what
// the tests of the layout compare. Also a graph from plain lists, built as
// a state load builds it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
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

/// A file in memory only (memfd) with a path that opens it anew, closed
/// with the object: quicker than a file on disk for the many small records
/// the tests write. A save to its path writes in place, as to any path in
/// a directory where no file can be made.
class ScratchFile {
 public:
  ScratchFile() : fd_(::memfd_create("kavrel-record", MFD_CLOEXEC)) {
    if (fd_ < 0) fault("memfd_create failed");
  }
  ~ScratchFile() { ::close(fd_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  /// Replaces the content with `bytes`.
  void write(std::span<const std::uint8_t> bytes) const {
    if (::ftruncate(fd_, 0) != 0) fault("ftruncate failed");
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (put <= 0) fault("pwrite failed");
      done += static_cast<std::size_t>(put);
    }
  }
  Bytes read() const {
    Bytes out;
    std::uint8_t buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
      if (got < 0) fault("pread failed");
      if (got == 0) return out;
      out.insert(out.end(), buffer, buffer + got);
      at += got;
    }
  }

 private:
  int fd_;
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
