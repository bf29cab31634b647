#pragma once
#include <cstddef>

namespace corvane {

// The largest datagram the tool carries from the UDP service, and the size of each buffer that
// the UDP reader hands on.
inline constexpr std::size_t MTU = 2040;

}  // namespace corvane
