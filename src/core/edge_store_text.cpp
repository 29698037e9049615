// The ".edgelist" format: a "# n = N" header line, then "u v w" per edge.
#include <string>
#include <string_view>
#include <vector>

#include "core/edge_store_files.hpp"
#include "utils/buffered_io.hpp"
#include "utils/file.hpp"
#include "utils/number_text.hpp"
#include "utils/unicode_text.hpp"
#include "utils/utf8.hpp"

namespace kavrel {
namespace {

constexpr std::string_view kHeaderPrefix = "# n = ";

template <class Id>
void write_lines(BufferedWriter& out, const std::vector<EdgeRecord<Id>>& records) {
  std::string line;  // reused, so steady writing allocates nothing
  for (const EdgeRecord<Id>& r : records) {
    line.clear();
    append_u64(line, r.source);
    line += ' ';
    append_u64(line, r.target);
    line += ' ';
    append_f32(line, r.weight);
    line += '\n';
    out.write(line);
    if (!out.ok()) return;
  }
}

Result<void> write_store(BufferedWriter& out, const EdgeStore& store) {
  std::string header(kHeaderPrefix);
  append_u64(header, store.node_count());
  header += '\n';
  out.write(header);
  std::visit([&](const auto& records) { write_lines(out, records); }, store.records());
  return out.finish();
}

// ASCII white space as the tokenizer sees it; vertical tab is not included.
bool is_token_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Next run of non-space bytes of `rest`, or empty when none is left.
std::string_view next_token(std::string_view& rest) noexcept {
  std::size_t begin = 0;
  while (begin < rest.size() && is_token_space(rest[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest.size() && !is_token_space(rest[end])) ++end;
  const std::string_view token = rest.substr(begin, end - begin);
  rest.remove_prefix(end);
  return token;
}

Error missing(std::uint64_t line_number, char field) {
  std::string message = "line ";
  append_u64(message, line_number);
  message += ": missing ";
  message += field;
  return Error{std::move(message)};
}

Result<std::uint64_t> parse_node_count(std::string_view header) {
  if (!header.starts_with(kHeaderPrefix)) return fail("malformed header: " + quote_debug(header));
  return parse_u64(trim_unicode_whitespace(header.substr(kHeaderPrefix.size())));
}

// One data line: source, target and weight tokens; later tokens are ignored.
Result<Edge> parse_edge(std::string_view line, std::uint64_t line_number) {
  std::string_view rest = line;
  const std::string_view u = next_token(rest);
  if (u.empty()) return std::unexpected(missing(line_number, 'u'));
  auto source = parse_u64(u);
  if (!source) return std::unexpected(std::move(source.error()));
  const std::string_view v = next_token(rest);
  if (v.empty()) return std::unexpected(missing(line_number, 'v'));
  auto target = parse_u64(v);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::string_view w = next_token(rest);
  if (w.empty()) return std::unexpected(missing(line_number, 'w'));
  auto weight = parse_f32(w);
  if (!weight) return std::unexpected(std::move(weight.error()));
  return Edge{*source, *target, *weight};
}

// Next line, checked as UTF-8 before anything reads it; empty at the end.
Result<std::optional<std::string_view>> next_line(BufferedReader& in, std::string& spill) {
  auto line = in.read_line(spill);
  if (line && *line && !is_valid_utf8(**line)) return fail(kInvalidUtf8);
  return line;
}

Result<EdgeStore> read_store(BufferedReader& in) {
  std::string spill;
  auto header = next_line(in, spill);
  if (!header) return std::unexpected(std::move(header.error()));
  if (!*header) return fail("file is empty");
  auto node_count = parse_node_count(**header);
  if (!node_count) return std::unexpected(std::move(node_count.error()));

  std::vector<Edge> edges;
  for (std::uint64_t line_number = 2;; ++line_number) {
    auto line = next_line(in, spill);
    if (!line) return std::unexpected(std::move(line.error()));
    if (!*line) break;
    auto edge = parse_edge(**line, line_number);
    if (!edge) return std::unexpected(std::move(edge.error()));
    edges.push_back(*edge);
  }
  return EdgeStore::create(*node_count, std::move(edges));
}

}  // namespace

Result<void> save_text(const EdgeStore& store, const std::string& path) {
  auto file = File::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  BufferedWriter out(*file);
  if (auto written = write_store(out, store); !written) return written;
  return file->close();
}

Result<EdgeStore> load_text(const std::string& path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(std::move(file.error()));
  BufferedReader in(*file);
  return read_store(in);
}

}  // namespace kavrel
