// The fuzz input as a stream for the targets that read text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct TextInput {
    char *copy;      // the bytes, owned
    std::FILE *file; // null when the stream could not be opened
};

// A private copy of data opened with fmemopen, which wants a buffer of at
// least one byte: an empty input gets one and is read past it at once, so
// the reader sees the end of the file first.
inline TextInput OpenTextInput(const uint8_t *data, size_t size)
{
    TextInput in{static_cast<char *>(std::malloc(size + 1)), nullptr};
    if (in.copy == nullptr)
        return in;
    if (size > 0)
        std::memcpy(in.copy, data, size);
    in.copy[size] = '\0';
    in.file = fmemopen(in.copy, size > 0 ? size : 1, "r");
    if (in.file != nullptr && size == 0)
        std::fgetc(in.file);
    return in;
}

inline void CloseTextInput(TextInput in)
{
    if (in.file != nullptr)
        std::fclose(in.file);
    std::free(in.copy);
}
