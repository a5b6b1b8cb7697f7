#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Module text is short lines: looking for the next line end with one library search per line costs more
// than the bytes between. These walks look at 16 bytes at once and visit each match in order.
namespace pemro {

// Calls `visit(position)` for every byte of `bytes` equal to `a` or `b`, in order, until it returns false.
template <typename Visit> void ForEachOf(std::string_view bytes, char a, char b, Visit visit)
{
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i wantA = _mm_set1_epi8(a);
    const __m128i wantB = _mm_set1_epi8(b);
    for (; at + 16 <= size; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, wantA), _mm_cmpeq_epi8(block, wantB))));
        for (; mask != 0; mask &= mask - 1) {
            if (!visit(at + static_cast<std::size_t>(__builtin_ctz(mask))))
                return;
        }
    }
#endif
    for (; at < size; ++at) {
        if ((data[at] == a || data[at] == b) && !visit(at))
            return;
    }
}

} // namespace pemro
