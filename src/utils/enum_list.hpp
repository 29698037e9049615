// Enumerations whose members are written once, as a list.
//
// A list is a macro that applies its argument to each member in declaration
// order, as X(Name) for consecutive values from 0 or X(Name, value):
//   #define KAVREL_COLOURS(X) X(Red) X(Green)
//   enum class Colour : std::uint8_t { KAVREL_COLOURS(KAVREL_ENUMERATOR) };
// The Python binding makes its member table from the same list
// (KAVREL_ENUM_MEMBER, py/src/binding/enum.hpp), so a member cannot be added
// to one and forgotten in the other.
#pragma once

#define KAVREL_ENUMERATOR(name, ...) name __VA_OPT__(= __VA_ARGS__),
