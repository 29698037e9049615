// Type-stub records: a static description of the package's Python interface
// for tools built from the same sources (py/stubgen writes the .pyi files).
//
// There is one record per class, enumeration, module function and block of
// methods. A record is declared with KAVREL_STUB beside the registration it
// describes and only points at that registration's own tables (FunctionSpec,
// ClassSpec, EnumTraits, Signature): names, parameter kinds, defaults and
// docstrings are read from them, so a record cannot disagree with what
// Python sees. What the records add are the types (the tables' annotations,
// stub_types.hpp) and the source line of each registration.
//
// When the shared object is loaded, one initialiser per record pushes it
// onto the registry of its kind; that is all the package runs at load time.
// Nothing in the package reads the registries afterwards. Each holds its
// records newest first, the reverse of the load order.
#pragma once

#include <atomic>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "py/src/binding/entry.hpp"
#include "py/src/binding/enum.hpp"
#include "py/src/binding/stub_types.hpp"

namespace kavrel::py::stubs {

// ---- records ---------------------------------------------------------------

/// Where a record is registered: a path from the repository root and a line.
struct Site {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 1;  // a registration is a statement of its own
};

/// "py/src/core/exact.cpp" of the compiler's ".../py/src/core/exact.cpp".
constexpr std::string_view repository_path(std::string_view path) {
  const std::size_t at = path.rfind("py/src/");
  return at == std::string_view::npos ? path : path.substr(at);
}

constexpr Site site_of(std::source_location where) {
  return {repository_path(where.file_name()), where.line()};
}

/// Identifies a class across records: its class record and its methods
/// record name the same function, the class's ClassTraits<T>::spec.
using ClassIdentity = const ClassSpec& (*)();

struct ClassStub {
  ClassIdentity identity;
};

/// Its name and docstring are its ClassSpec's; what it adds are the members.
struct EnumStub {
  ClassIdentity identity;
  std::span<const EnumMember> members;
};

/// Its module, name and docstring are its FunctionSpec's.
struct FunctionStub {
  const FunctionSpec* function;
  Site site;
};

/// The constructor, methods and properties of a class's ClassSpec, and the
/// special methods it implements through type slots (each slot's Signature
/// stands beside it in the ClassSpec).
struct MethodsStub {
  ClassIdentity identity;
  TypeFn self_type;  // what the constructor returns
  Site site;
};

template <class T>
constexpr ClassStub class_stub() {
  return {&ClassTraits<T>::spec};
}

template <BoundEnum E>
constexpr EnumStub enum_stub() {
  return {&ClassTraits<E>::spec, EnumTraits<E>::members};
}

constexpr FunctionStub function_stub(const FunctionSpec& function,
                                     std::source_location where = std::source_location::current()) {
  return {&function, site_of(where)};
}

template <class T>
constexpr MethodsStub methods_stub(std::source_location where = std::source_location::current()) {
  return {&ClassTraits<T>::spec, hint::of<hint::Class<T>>, site_of(where)};
}

/// Signatures of the special methods that several classes implement.
inline constexpr Signature kLenSlot{nullptr, "__len__", {}, hint::of<hint::Int>};
inline constexpr Signature kStrSlot{nullptr, "__str__", {}, hint::of<hint::Str>};
inline constexpr Signature kReprSlot{nullptr, "__repr__", {}, hint::of<hint::Str>};

// ---- registries --------------------------------------------------------------

template <class Record>
struct Node {
  const Record* record;
  const Node* next = nullptr;
};

/// A singly linked list of static nodes, newest first.
template <class Record>
class Registry {
 public:
  /// Pushes at the head with a compare-and-swap loop: lock-free and safe
  /// when two pushes race, although the loader runs initialisers one by one.
  void push(Node<Record>& node) noexcept {
    const Node<Record>* head = head_.load(std::memory_order_relaxed);
    do {
      node.next = head;
    } while (!head_.compare_exchange_weak(head, &node, std::memory_order_release,
                                          std::memory_order_relaxed));
  }

  /// The records, newest first.
  std::vector<const Record*> records() const {
    std::vector<const Record*> out;
    for (const Node<Record>* n = head_.load(std::memory_order_acquire); n != nullptr; n = n->next) {
      out.push_back(n->record);
    }
    return out;
  }

 private:
  std::atomic<const Node<Record>*> head_{nullptr};
};

/// The four registries, one per kind of record; empty before any
/// initialiser runs.
template <class Record>
constinit inline Registry<Record> registry{};

/// A record's load-time initialiser: pushes its node.
template <class Record>
class Registration {
 public:
  explicit Registration(const Record& record) noexcept : node_{&record} {
    registry<Record>.push(node_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  Node<Record> node_;
};

/// The initialiser of a record declared as `constexpr auto record = ...`.
template <class Declared>
using RegistrationOf = Registration<std::remove_const_t<Declared>>;

/// init_priority of the first load-time initialiser; lower ones run first.
inline constexpr int kFirstPriority = 1000;

/// Declares a record (a class_stub, enum_stub, function_stub or
/// methods_stub expression) and registers it when the shared object is
/// loaded, as the initialiser numbered `position` (from 0). C++ leaves open
/// the order of initialisers in different files; the priority fixes it, so
/// the registries' order is the same in every build.
// clang-format off
#define KAVREL_STUB(position, ...) KAVREL_STUB_AT_LINE(__LINE__, position, __VA_ARGS__)
#define KAVREL_STUB_AT_LINE(line, position, ...)                                          \
  KAVREL_STUB_DECLARE(KAVREL_STUB_JOIN(kavrel_stub_record_, line),                        \
                      KAVREL_STUB_JOIN(kavrel_stub_registration_, line), position, __VA_ARGS__)
#define KAVREL_STUB_JOIN(a, b) a##b
#define KAVREL_STUB_DECLARE(record, registration, position, ...)                 \
  constexpr auto record = __VA_ARGS__;                                            \
  [[gnu::init_priority(::kavrel::py::stubs::kFirstPriority + (position))]]       \
  static ::kavrel::py::stubs::RegistrationOf<decltype(record)> registration(record)
// clang-format on

// ---- reading the records -----------------------------------------------------

enum class ArgKind : std::uint8_t { Plain = 1, KeywordOnly = 2, VarArgs = 3, VarKwargs = 4 };

/// One parameter of a callable as a stub shows it.
struct ArgStub {
  std::string_view name;
  TypeFn type;              // nullptr when the table names none
  const Default* fallback;  // nullptr: no default; see stub_format.hpp for its text
  ArgKind kind;
  std::string_view doc;
};

enum class MethodKind : std::uint8_t { Instance, Static, Class, Constructor };

struct MethodStub {
  std::string_view name;
  std::vector<ArgStub> args;  // without self
  TypeFn returns;             // nullptr when the table names none
  std::string doc;            // the Python docstring without its text signature
  MethodKind kind;
  const Signature* signature;
};

/// A property, read-only in every class of the package.
struct MemberStub {
  std::string_view name;
  TypeFn type;
  std::string_view doc;
};

/// The parameters of `sig` in Python's order: *args (typing.Any) before the
/// first keyword-only parameter or after the last one, **kwargs last.
std::vector<ArgStub> args_of(const Signature& sig);

/// "kavrel.core" and "EdgeStore" of a class named "kavrel.core.EdgeStore".
std::string_view module_of(ClassIdentity identity);
std::string_view name_of(ClassIdentity identity);
/// The class docstring without its text signature.
std::string doc_of(ClassIdentity identity);

std::string_view module_of(const FunctionStub& stub);
std::string_view name_of(const FunctionStub& stub);
std::string doc_of(const FunctionStub& stub);

/// The constructor (when the class has one), the methods, then the slots
/// that have a Signature, in the class's order.
std::vector<MethodStub> methods_of(const MethodsStub& stub);
std::vector<MemberStub> getters_of(const MethodsStub& stub);

}  // namespace kavrel::py::stubs
