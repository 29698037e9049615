/*
 * Builds the TypeText of a stub annotation: the type's text together with the modules that text
 * needs imported. generic joins its items' texts inside brackets and appends their modules after
 * the head's, so nested types collect every import they use; duplicate module names are kept.
 */
#include "py/src/binding/stub_types.hpp"

#include <string_view>
#include <utility>

namespace kavrel::py::hint {

TypeText plain(const char* text, const char* module) {
  TypeText out{text, {}};
  if (module != nullptr) out.modules.emplace_back(module);
  return out;
}

TypeText generic(const char* head, std::vector<TypeText> items, const char* module) {
  TypeText out = plain(head, module);
  out.text += "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.text += (i ? ", " : "") + items[i].text;
    // The items are held by value here, so their module names can be moved out.
    for (std::string& m : items[i].modules) out.modules.push_back(std::move(m));
  }
  out.text += "]";
  return out;
}

TypeText ndarray(const char* scalar) {
  return generic("numpy.typing.NDArray", {plain(scalar, "numpy")}, "numpy.typing");
}

TypeText package_class(const char* dotted_name) {
  const std::string_view name = dotted_name;
  // The module is everything before the last dot: "kavrel.core" of "kavrel.core.EdgeStore".
  return {std::string(name), {std::string(name.substr(0, name.rfind('.')))}};
}

}  // namespace kavrel::py::hint
