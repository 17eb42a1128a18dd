// Sizes of the list storage of a device, computed without overflow. The
// limits behind them come from model files and from the network.
#pragma once

#include <cstddef>

// count_a × count_b × element_size in SizeT; false when it does not fit. The
// type is a parameter so that the 32-bit target's size_t can be checked on a
// 64-bit build.
template <typename SizeT>
bool ruvi_checked_array_bytes(SizeT count_a, SizeT count_b, SizeT element_size, SizeT* out_bytes)
{
    SizeT count = 0;
    return !__builtin_mul_overflow(count_a, count_b, &count) &&
           !__builtin_mul_overflow(count, element_size, out_bytes);
}
