// Lists that must not compile, one per CASE: a ctest runs the compiler on
// each and passes only when the error names what is wrong (CMakeLists.txt
// pairs each case with the text it expects).
#include "core/hnsw/config.hpp"
#include "py/src/kernels/mod.hpp"

namespace kavrel::py {

#if CASE == 1  // two kernel classes swapped
using Swapped = KernelClassList<GlobalAlignerObject, LocalAlignerObject, TanimotoRealObject, TanimotoBitObject>;
static_assert(Swapped::in_variant_order<4>());
#elif CASE == 2  // a kernel class missing
using Short = KernelClassList<GlobalAlignerObject, LocalAlignerObject, TanimotoBitObject>;
static_assert(Short::in_variant_order<4>());
#elif CASE == 5  // the protein kernel classes' module left out of those that add kernel classes
constexpr char kMolecules[] = "kavrel.kernels.molecules";
static_assert(KernelClasses::added_by<kMolecules>());
#else  // settings lists: every setting but m_max0, and shuffle twice
using enum hnsw::Setting;
#if CASE == 3
constexpr hnsw::Setting kOrder[] = {proximity_threshold, ef_construction, m, m_max, m_l, ef_init,
                                    extend_candidates, keep_pruned_connections, cache_capacity, cache_shards,
                                    n_threads, shuffle, use_heuristic, strict_ef, threshold_based_neighbourhood};
#else
constexpr hnsw::Setting kOrder[] = {proximity_threshold, ef_construction, m, m_max, m_max0, m_l, ef_init,
                                    extend_candidates, keep_pruned_connections, cache_capacity, cache_shards,
                                    n_threads, shuffle, shuffle, use_heuristic, strict_ef,
                                    threshold_based_neighbourhood};
#endif
static_assert(hnsw::kNamesEverySettingOnce<hnsw::order_fault(kOrder)>);
#endif

}  // namespace kavrel::py
