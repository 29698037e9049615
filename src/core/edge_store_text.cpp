// The ".edgelist" format: a "# n = N" header line, then "u v w" per edge.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/edge_store_files.hpp"
#include "utils/atomic_save.hpp"
#include "utils/buffered_io.hpp"
#include "utils/file.hpp"
#include "utils/number_text.hpp"
#include "utils/unicode_text.hpp"
#include "utils/utf8.hpp"

namespace kavrel {
namespace {

// The prefix is shared by the writer and the parser, so a header is read back only if it begins
// with exactly these bytes, single spaces included.
constexpr std::string_view kHeaderPrefix = "# n = ";

// Each line is built whole and then written in one call; the loop stops at the first writer
// failure, which finish reports.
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

// The header line comes first, then one line per record of whichever width the store holds.
Result<void> write_store(BufferedWriter& out, const EdgeStore& store) {
  std::string header(kHeaderPrefix);
  append_u64(header, store.node_count());
  header += '\n';
  out.write(header);
  std::visit([&](const auto& records) { write_lines(out, records); }, store.records());
  return out.finish();
}

// ASCII white space as the tokenizer sees it; vertical tab is not included.
constexpr auto kTokenSpace = [] {
  // The table has 256 entries, so any byte cast to unsigned char indexes it safely.
  std::array<bool, 256> table{};
  for (const unsigned char c : {' ', '\t', '\n', '\f', '\r'}) table[c] = true;
  return table;
}();

bool is_token_space(char c) noexcept { return kTokenSpace[static_cast<unsigned char>(c)]; }

// Next run of non-space bytes of `rest`, or empty when none is left.
inline std::string_view next_token(std::string_view& rest) noexcept {
  // Leading space is skipped, then non-space bytes are taken. For "  3 7 0.5" this returns "3",
  // and rest becomes " 7 0.5".
  const char* p = rest.data();
  const char* const end = p + rest.size();
  while (p != end && is_token_space(*p)) ++p;
  const char* const begin = p;
  while (p != end && !is_token_space(*p)) ++p;
  rest = std::string_view(p, static_cast<std::size_t>(end - p));
  return std::string_view(begin, static_cast<std::size_t>(p - begin));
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
  // Whitespace around the number is trimmed before parsing, so trailing spaces after the count are
  // accepted.
  return parse_u64(trim_unicode_whitespace(header.substr(kHeaderPrefix.size())));
}

// One data line: source, target and weight tokens; later tokens are ignored.
Result<void> parse_edge(std::string_view line, std::uint64_t line_number,
                        EdgeStoreBuilder& edges) {
  // Fields are checked in order, so a line of only "3" fails with "missing v". A blank line fails
  // with "missing u".
  std::string_view rest = line;
  const std::string_view u = next_token(rest);
  if (u.empty()) return fail(missing(line_number, 'u'));
  auto source = parse_u64(u);
  if (!source) return forward_error(source);
  const std::string_view v = next_token(rest);
  if (v.empty()) return fail(missing(line_number, 'v'));
  auto target = parse_u64(v);
  if (!target) return forward_error(target);
  const std::string_view w = next_token(rest);
  if (w.empty()) return fail(missing(line_number, 'w'));
  auto weight = parse_f32(w);
  if (!weight) return forward_error(weight);
  // The builder's width rule applies here: the first id above 32 bits switches the records to
  // 64-bit for good.
  edges.add(*source, *target, *weight);
  return {};
}

// Next line, checked as UTF-8 before anything reads it; empty at the end.
Result<std::optional<std::string_view>> next_line(BufferedReader& in, std::string& spill) {
  auto line = in.read_line(spill);
  // Only a line that is present is checked; end of file passes through as an empty optional.
  if (line && *line && !is_valid_utf8(**line)) return fail(kInvalidUtf8);
  return line;
}

Result<EdgeStore> read_store(BufferedReader& in) {
  std::string spill;
  auto header = next_line(in, spill);
  if (!header) return forward_error(header);
  // A file without even a header line is an error rather than an empty store.
  if (!*header) return fail("file is empty");
  auto node_count = parse_node_count(**header);
  if (!node_count) return forward_error(node_count);

  EdgeStoreBuilder edges(*node_count);
  for (std::uint64_t line_number = 2;; ++line_number) {
    auto line = next_line(in, spill);
    if (!line) return forward_error(line);
    if (!*line) break;
    if (auto parsed = parse_edge(**line, line_number, edges); !parsed) {
      return forward_error(parsed);
    }
  }
  // The store keeps the width the builder settled on, so a file whose ids all fit gets 32-bit
  // records.
  return std::move(edges).finish();
}

}  // namespace

Result<void> save_text(const EdgeStore& store, const std::string& path) {
  return save_atomically(path, [&](File& file) {
    BufferedWriter out(file);
    return write_store(out, store);
  });
}

Result<EdgeStore> load_text(const std::string& path) {
  auto file = File::open_read(path);
  if (!file) return forward_error(file);
  BufferedReader in(*file);
  return read_store(in);
}

}  // namespace kavrel
