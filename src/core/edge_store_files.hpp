// The two file formats of an edge store, chosen by the path's extension.
//
// ".edgestr" (binary, little-endian):
//   u8 width flag (0 = 32-bit ids, 1 = 64-bit ids), u64 node_count,
//   u64 record count E, then E records of (source, target, f32 weight),
//   12 or 20 bytes each, no padding. Loading keeps the file's width.
// ".edgelist" (text): the line "# n = {node_count}", then one line
//   "{source} {target} {weight}" per edge, every line ending in "\n",
//   weights in shortest round-trip positional form.
//
// Every operation opens, reads or writes, and closes its file within the
// call, streaming through 8192-byte buffers. Failures come back as their
// message text; a failed load returns no store. A save replaces an earlier
// file only once the new one is complete (utils/atomic_save.hpp), so a
// failed save leaves the earlier file as it was.
#pragma once

#include <string>
#include <string_view>

#include "core/edge_store.hpp"
#include "utils/result.hpp"

namespace kavrel {

enum class EdgeFileFormat { Binary, Text };

/// The extension of the path's last component (text after its last '.').
/// Error "cannot determine extension of '{path}'" when the component has no
/// '.', starts with its only '.', or the path has no final file name.
Result<std::string_view> path_extension(std::string_view path);

/// "edgestr" -> Binary, "edgelist" -> Text (case-sensitive). Errors: those
/// of path_extension, and "unknown extension '.{ext}': expected .edgelist
/// or .edgestr".
Result<EdgeFileFormat> edge_file_format(std::string_view path);

Result<void> save_binary(const EdgeStore& store, const std::string& path);
Result<void> save_text(const EdgeStore& store, const std::string& path);
Result<EdgeStore> load_binary(const std::string& path);
Result<EdgeStore> load_text(const std::string& path);

/// Save or load in the format the extension selects; the extension is
/// checked before the file system is touched.
Result<void> save_edge_store(const EdgeStore& store, const std::string& path);
Result<EdgeStore> load_edge_store(const std::string& path);

}  // namespace kavrel
