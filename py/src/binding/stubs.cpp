/*
 * Reads the stub records back as per-parameter, per-method and per-property views for a stub
 * generator. Everything comes from the registrations' own tables, reached through the records'
 * pointers. The only additions are the typing.Any type of *args and **kwargs, the constructor's
 * return type taken from self_type, and docstrings passed through docstring_body.
 */
#include "py/src/binding/stubs.hpp"

namespace kavrel::py::stubs {
namespace {

std::string_view module_part(std::string_view dotted) {
  return dotted.substr(0, dotted.rfind('.'));
}

MethodStub method_stub(const Signature& sig, const char* body, MethodKind kind, TypeFn returns) {
  return {sig.name, args_of(sig), returns, docstring_body(sig, body), kind, &sig};
}

}  // namespace

std::vector<ArgStub> args_of(const Signature& sig) {
  std::vector<ArgStub> args;
  // Starts as placed when the signature takes no *args, so place_var_args then adds nothing.
  bool var_args_placed = !sig.var_args;
  const auto place_var_args = [&] {
    if (!var_args_placed)
      args.push_back({"args", hint::of<hint::Any>, nullptr, ArgKind::VarArgs, ""});
    var_args_placed = true;
  };
  for (const Param& p : sig.params) {
    // This runs at every keyword-only parameter but adds *args only at the first. For example, (a,
    // *, b, c) with *args gives a, *args, b, c.
    if (p.kw_only) place_var_args();  // *args stands where keyword-only parameters begin
    // Required parameters get a null fallback, so a stub writes no default for them and
    // default_text never receives Kind::Required through it.
    const Default* fallback = p.fallback.kind == Default::Kind::Required ? nullptr : &p.fallback;
    args.push_back({p.name, p.annotation, fallback,
                    p.kw_only ? ArgKind::KeywordOnly : ArgKind::Plain,
                    p.doc != nullptr ? p.doc : ""});
  }
  // When no parameter is keyword-only, *args lands after the last one.
  place_var_args();
  if (sig.var_kwargs) {
    args.push_back({"kwargs", hint::of<hint::Any>, nullptr, ArgKind::VarKwargs, ""});
  }
  return args;
}

std::string_view module_of(ClassIdentity identity) { return module_part(identity().name); }
std::string_view name_of(ClassIdentity identity) { return short_name(identity().name); }

std::string doc_of(ClassIdentity identity) {
  const ClassSpec& spec = identity();
  // Without a constructor there is no signature to pass to docstring_body, so the class doc is
  // returned as it stands, or "" when it is null.
  if (spec.constructor.sig == nullptr) return spec.doc != nullptr ? spec.doc : "";
  return docstring_body(*spec.constructor.sig, spec.doc);
}

std::string_view module_of(const FunctionStub& stub) { return stub.function->module; }
std::string_view name_of(const FunctionStub& stub) { return stub.function->sig->name; }
std::string doc_of(const FunctionStub& stub) {
  return docstring_body(*stub.function->sig, stub.function->doc);
}

std::vector<MethodStub> methods_of(const MethodsStub& stub) {
  const ClassSpec& spec = stub.identity();
  std::vector<MethodStub> methods;
  // The constructor's return type is the record's self_type, the class itself.
  if (spec.constructor.sig != nullptr) {
    // The class docstring describes the constructor.
    methods.push_back(
        method_stub(*spec.constructor.sig, nullptr, MethodKind::Constructor, stub.self_type));
  }
  for (const MethodSpec& m : spec.methods) {
    methods.push_back(method_stub(
        *m.sig, m.doc, m.is_static ? MethodKind::Static : MethodKind::Instance, m.sig->returns));
  }
  for (const SlotSpec& slot : spec.slots) {
    // Slots without a Signature, such as a second slot of the same method, are not shown in stubs.
    if (slot.stub == nullptr) continue;
    methods.push_back(method_stub(*slot.stub, nullptr, MethodKind::Instance, slot.stub->returns));
  }
  return methods;
}

std::vector<MemberStub> getters_of(const MethodsStub& stub) {
  std::vector<MemberStub> getters;
  for (const PropertySpec& p : stub.identity().properties) {
    getters.push_back({p.name, p.annotation, p.doc != nullptr ? p.doc : ""});
  }
  return getters;
}

}  // namespace kavrel::py::stubs
