// The fuzz input read as a sequence of bytes, for the targets that build
// their test cases from it.
#pragma once

#include <cstddef>
#include <cstdint>

struct InputReader {
    const uint8_t *data;
    size_t size;
    size_t next;
};

// The next byte of the input; zero once it has run out.
inline unsigned TakeByte(InputReader &in)
{
    return in.next < in.size ? in.data[in.next++] : 0u;
}
