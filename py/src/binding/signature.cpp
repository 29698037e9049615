/*
 * Renders a Signature into docstring text. text_signature writes the head that CPython parses for
 * __text_signature__, and parameter_docs writes one wrapped entry per parameter. docstring_body
 * splices those entries into a body at its first {parameters} marker, and render_docstring joins
 * head and body. Defaults are shown two ways: the text signature writes enumeration members as
 * ..., while the docstring writes them as Enumeration.Member.
 */
#include "py/src/binding/signature.hpp"

#include <Python.h>

#include <vector>

namespace kavrel::py {
namespace {

std::string float_text(double value) {
  // Mode 'r' gives the shortest text that reads back to the same double; Py_DTSF_ADD_DOT_0 makes
  // 2.0 print as 2.0 rather than 2.
  char* repr = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  // A null result shows as "..."; PyMem_Free accepts null.
  std::string text = repr ? repr : "...";
  PyMem_Free(repr);
  return text;
}

// The default as the text signature shows it: members as "...".
std::string signature_text(const Default& d) {
  switch (d.kind) {
    case Default::Kind::None:
      return "None";
    case Default::Kind::Bool:
      return d.number != 0 ? "True" : "False";
    case Default::Kind::Int:
      // The number is held as a double; the cast makes 3 print as "3" rather than "3.000000".
      return std::to_string(static_cast<long long>(d.number));
    case Default::Kind::Float:
      return float_text(d.number);
    case Default::Kind::Member:
    // Callers never pass a Required default here, since both skip parameters without one; Member
    // and Required fall through to "...".
    case Default::Kind::Required:
      break;
  }
  return "...";
}

// The default as a docstring shows it: members as "Enumeration.Member".
std::string doc_text(const Default& d) {
  if (d.kind != Default::Kind::Member) return signature_text(d);
  return std::string(short_name(d.enum_name)) + "." + d.member_name;
}

constexpr std::size_t kDocColumns = 79;

// Appends `line` followed by the words of `text`, starting a new line,
// indented by eight spaces, before a word that would pass the column limit.
void append_wrapped(std::string& out, std::string line, std::string_view text) {
  bool line_start = false;  // a continuation line that holds no word yet
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // With line at 75 characters and a 4-letter word, 75 + 1 + 4 = 80 > 79, so the line is emitted
    // and the word starts a new line of eight spaces. line_start keeps that first word from being
    // wrapped again or preceded by a space.
    if (!line_start && line.size() + 1 + word.size() > kDocColumns) {
      out += line + "\n";
      line.assign(8, ' ');
      line_start = true;
    }
    if (!line_start) line += ' ';
    line += word;
    line_start = false;
  }
  out += line;
}

}  // namespace

std::string text_signature(const Signature& sig, std::string_view shown_name, bool self) {
  std::vector<std::string> parts;
  if (self) parts.emplace_back("$self");
  bool star_written = false;
  for (const Param& p : sig.params) {
    // The bare * (or *args, which also makes later parameters keyword-only) is written once,
    // before the first keyword-only parameter.
    if (p.kw_only && !star_written) {
      parts.emplace_back(sig.var_args ? "*args" : "*");
      star_written = true;
    }
    std::string part = p.name;
    if (p.fallback.kind != Default::Kind::Required) part += "=" + signature_text(p.fallback);
    parts.push_back(std::move(part));
  }
  // With no keyword-only parameters, *args still follows every named parameter.
  if (sig.var_args && !star_written) parts.emplace_back("*args");
  if (sig.var_kwargs) parts.emplace_back("**kwargs");
  std::string text = std::string(shown_name) + "(";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  // CPython splits __text_signature__ from __doc__ at the "\n--\n\n" after the closing
  // parenthesis. For example, f with a and keyword-only b=1 gives "f(a, *, b=1)\n--\n\n".
  return text + ")\n--\n\n";
}

std::string parameter_docs(const Signature& sig) {
  std::string out = "Parameters:";
  for (const Param& p : sig.params) {
    std::string head = std::string("    ") + p.name;
    if (p.type != nullptr || p.fallback.kind != Default::Kind::Required) {
      head += " (";
      if (p.type != nullptr) head += p.type;
      if (p.fallback.kind != Default::Kind::Required) {
        head += std::string(p.type != nullptr ? ", " : "") + "default " + doc_text(p.fallback);
      }
      head += ")";
    }
    out += "\n";
    // A parameter without doc text gives only its head, ending in a colon.
    append_wrapped(out, head + ":", p.doc != nullptr ? p.doc : "");
  }
  return out;
}

std::string docstring_body(const Signature& sig, const char* body) {
  if (body == nullptr) return {};
  std::string_view rest = body;
  std::string doc;
  constexpr std::string_view kMarker = "{parameters}";
  // Only the first {parameters} marker is replaced; any later one stays in the text.
  if (const std::size_t at = rest.find(kMarker); at != std::string_view::npos) {
    doc.append(rest.substr(0, at));
    doc += parameter_docs(sig);
    rest.remove_prefix(at + kMarker.size());
  }
  doc.append(rest);
  return doc;
}

std::string render_docstring(const Signature& sig, std::string_view shown_name, bool self,
                             const char* body) {
  return text_signature(sig, shown_name, self) + docstring_body(sig, body);
}

}  // namespace kavrel::py
