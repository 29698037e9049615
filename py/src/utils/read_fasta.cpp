/*
 * Exposes the core FASTA reader to Python in kavrel.utils. The path goes to read_fasta, a failed
 * read is raised as OSError, and each record becomes a (header, sequence) tuple in a new list, in
 * record order.
 */
#include "py/src/utils/read_fasta.hpp"

#include <string>
#include <tuple>

#include "py/src/binding/stubs.hpp"
#include "utils/read_fasta.hpp"

namespace kavrel::py {
namespace {

using namespace hint;

constexpr Param kReadFastaParams[] = {{"path", {}, "str", "the file to read.", of<Str>}};
constexpr Signature kReadFastaSig{nullptr, "read_fasta", kReadFastaParams,
                                  of<List<Tuple<Str, Str>>>};

Ref read_fasta_body(PyObject*, const Args<kReadFastaSig>& args) {
  const auto path = args.get<std::string_view>("path");
  // The core result holds either the records or an error, and unwrap raises an error as a Python
  // OSError.
  const FastaRecords records = unwrap(read_fasta(path), PyExc_OSError);
  return list_of(records.size(), [&](std::size_t i) {
    // Each view refers into records, which stays alive while the list is built, so its header and
    // sequence are converted before records goes out of scope.
    const FastaRecordView view = records[i];
    return to_python(std::tuple(view.header, view.sequence));
  });
}

constexpr const char* kReadFastaDoc =
    "Reads a FASTA file into a list of (header, sequence) tuples, in file order.\n\n"
    "The header is the text of a header line after its leading '>'. The\n"
    "sequence lines up to the next header are joined without separators. Every\n"
    "line is trimmed of white space at both ends and blank lines are skipped;\n"
    "lines before the first header are ignored. Letters are neither checked nor\n"
    "case-changed, and records with the same header are kept apart. A UTF-8\n"
    "byte-order mark at the start of the file is skipped.\n\n"
    "{parameters}\n\n"
    "Raises IOError (OSError) when the file cannot be opened or read, or is not\n"
    "valid UTF-8.\n\n"
    "Example:\n"
    "    >>> records = read_fasta(\"proteins.fasta\")\n"
    "    >>> header, sequence = records[0]\n"
    "    >>> sequences = [sequence for _, sequence in records]";

}  // namespace

constexpr FunctionSpec kReadFasta =
    function<kReadFastaSig, &read_fasta_body>("kavrel.utils", kReadFastaDoc);

namespace {
KAVREL_STUB(24, stubs::function_stub(kReadFasta));
}  // namespace

}  // namespace kavrel::py
