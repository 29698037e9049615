// Parameter tables composed at compile time, as a class with *args takes
// the settings that another class takes by position.
#include <string_view>

#include <gtest/gtest.h>

#include "py/src/binding/signature.hpp"

namespace kavrel::py {
namespace {

constexpr Param kSettings[] = {{"threshold", Default::real(0.5), "float", "keep pairs closer."},
                               {"m", Default::integer(16), "int", "links per node."}};
constexpr Param kLeading[] = {{"variant"}, {"data"}};
constexpr auto kStateParams = compose(kLeading, kSettings);
constexpr Signature kConfigNew{"Config", "__new__", kSettings};
constexpr Signature kStateNew{"State", "__new__", kStateParams, nullptr, true, true};

// Names resolve to positions when the tables compile.
static_assert(kConfigNew.index_of("m") == 1);
static_assert(kStateNew.index_of("variant") == 0);
static_assert(kStateNew.index_of("m") == 3);
static_assert(ParamName<kStateNew>("threshold").index == 2);

TEST(Signature, ComposedTableKeepsOrderAndMakesTheSecondListKeywordOnly) {
  ASSERT_EQ(kStateNew.params.size(), 4u);
  const std::string_view names[] = {"variant", "data", "threshold", "m"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(kStateNew.params[i].name, names[i]);
    EXPECT_EQ(kStateNew.params[i].kw_only, i >= 2) << names[i];
  }
  // The shared entries keep their defaults and docs, and the source table
  // still takes them by position.
  EXPECT_EQ(kStateNew.params[3].fallback.kind, Default::Kind::Int);
  EXPECT_EQ(kStateNew.params[3].fallback.number, 16);
  EXPECT_EQ(std::string_view(kStateNew.params[2].doc), "keep pairs closer.");
  EXPECT_FALSE(kConfigNew.params[0].kw_only);
}

}  // namespace
}  // namespace kavrel::py
