// Python function find_communities and enumeration LeidenObjective (module
// kavrel.core).
#pragma once

#include "core/leiden/leiden.hpp"
#include "py/src/binding/entry.hpp"
#include "py/src/binding/enum.hpp"

namespace kavrel::py {

// Describes LeidenObjective to the enum binding: its qualified Python name, its docstring and its
// members. The members are expanded from KAVREL_LEIDEN_OBJECTIVES, so an objective added to that
// list also appears here.
template <>
struct EnumTraits<LeidenObjective> {
  using Enum = LeidenObjective;
  static constexpr const char* name = "kavrel.core.LeidenObjective";
  static constexpr const char* doc =
      "Quality function that find_communities optimises.\n\n"
      "Modularity: edges inside communities against what node strengths would\n"
      "give at random; gamma is divided by the total strength.\n"
      "CPM: the constant Potts model; edges inside communities against gamma for\n"
      "every pair of members, so gamma is the least edge density a community\n"
      "keeps.";
  static constexpr EnumMember members[] = {KAVREL_LEIDEN_OBJECTIVES(KAVREL_ENUM_MEMBER)};
};

// Defined in leiden.cpp.
extern const FunctionSpec kFindCommunities;

}  // namespace kavrel::py
