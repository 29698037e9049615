/*
 * Maps a path's extension to one of the two edge file formats and hands saving or loading to that
 * format. final_file_name finds the last real component of the path, path_extension takes the text
 * after its last dot, and edge_file_format compares that text with the two known extensions. The
 * save and load entry points run this check first, so a bad extension fails before any file is
 * opened.
 */
#include "core/edge_store_files.hpp"

namespace kavrel {
namespace {

// The last component that names a file: empty pieces and "." are skipped
// (as "a/b/" and "a/b/." both name "b"); ".." or nothing left means none.
std::string_view final_file_name(std::string_view path) {
  // Components are taken from the right: for "a/b/." the first piece is ".", which is skipped, and
  // the path shrinks to "a/b", whose piece "b" is returned.
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string_view piece =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (piece.empty() || piece == ".") continue;
    return piece == ".." ? std::string_view() : piece;
  }
  return {};
}

}  // namespace

Result<std::string_view> path_extension(std::string_view path) {
  const std::string_view name = final_file_name(path);
  const std::size_t dot = name.rfind('.');
  // A leading dot alone, as in ".edgestr", gives no extension; "a.b.edgestr" gives "edgestr"
  // because the last dot wins.
  if (dot == std::string_view::npos || dot == 0) {
    return fail("cannot determine extension of '" + std::string(path) + "'");
  }
  return name.substr(dot + 1);
}

Result<EdgeFileFormat> edge_file_format(std::string_view path) {
  auto extension = path_extension(path);
  if (!extension) return forward_error(extension);
  if (*extension == "edgestr") return EdgeFileFormat::Binary;
  if (*extension == "edgelist") return EdgeFileFormat::Text;
  return fail("unknown extension '." + std::string(*extension) +
              "': expected .edgelist or .edgestr");
}

Result<void> save_edge_store(const EdgeStore& store, const std::string& path) {
  auto format = edge_file_format(path);
  if (!format) return forward_error(format);
  // Any format other than Binary is Text, since edge_file_format returns only these two.
  return *format == EdgeFileFormat::Binary ? save_binary(store, path) : save_text(store, path);
}

Result<EdgeStore> load_edge_store(const std::string& path) {
  auto format = edge_file_format(path);
  if (!format) return forward_error(format);
  return *format == EdgeFileFormat::Binary ? load_binary(path) : load_text(path);
}

}  // namespace kavrel
