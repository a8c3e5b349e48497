/*
 * Instantiates the hasher here for round counts 1-3 and 2-4.
 */
#include "base/siphash.hpp"

namespace quvex {

template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

}  // namespace quvex
