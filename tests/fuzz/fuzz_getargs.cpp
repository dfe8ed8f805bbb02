// GetArgs with random argument vectors against every program's control
// string, against control strings built from the input (lists of every type
// letter included), and against raw control strings.
//
// Input: byte 0 picks the mode; in the modes with a made control string the
// bytes up to the first newline describe it; the rest, split at NUL bytes, is
// the argument vector (at most 200 arguments).
//
// Lists are never freed by the parser. A list's array and its cells are one
// block, so this target frees each array after the call and leaks nothing;
// the raw mode turns "*" into another character, so it reads no list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmdline.h"
#include "program_names.h"

namespace {

constexpr int kMaxArguments = 200;
constexpr int kMaxVariables = 4096;

union Slot {
    int i;
    unsigned u;
    long l;
    unsigned long ul;
    float f;
    double d;
    void *p;
};

// A well-formed control string from recipe bytes: per byte an option word
// (letter, marker, up to three parameters of any type letter, lists
// included), a trailing word when the first byte asks for one.
std::string BuildControlString(const uint8_t *recipe, std::size_t size)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static const char kTypes[] = "duxoDUXOfFsz";
    std::string control = "Fz";
    for (std::size_t i = 0; i < size; ++i) {
        uint8_t b = recipe[i];
        control += ' ';
        control += kLetters[b % (sizeof kLetters - 1)];
        control += (b & 0x80) ? '!' : '%';
        control += '-';
        int params = (b >> 5) & 3;
        if (params)
            control += "P|Q";
        for (int k = 0; k < params; ++k) {
            uint8_t t = i + 1 + k < size ? recipe[i + 1 + k] : b;
            control += (t & 0x10) ? '!' : '%';
            if (t & 0x20)
                control += '*';
            control += kTypes[t % (sizeof kTypes - 1)];
        }
    }
    if (size == 0 || (recipe[0] & 1))
        control += " Files!*s";
    return control;
}

// Frees the arrays of the lists of a well-formed control string.
void FreeLists(const std::string &control, std::vector<Slot> &slots)
{
    std::size_t end = control.size();
    std::size_t trailing = control.rfind(" Files!*s");
    if (trailing != std::string::npos && trailing + 9 == end)
        end = trailing;
    int index = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (control[i] != '%' && control[i] != '!')
            continue;
        if (control[i + 1] == '*') {
            if (static_cast<std::size_t>(index + 1) < slots.size())
                std::free(slots[index + 1].p);
            index += 2;
        } else {
            index += 1;
        }
    }
}

// The usage line and the error line go to /dev/null through the standard
// error stream, while sanitizer reports still reach descriptor 2.
void PrintQuietly(int error, const char *control)
{
    static FILE *devNull = std::fopen("/dev/null", "w");
    if (!devNull)
        return;
    FILE *saved = stderr;
    stderr = devNull;
    if (error != 0) // the context of error 0 may be a vector of an earlier run
        PrintArgError(error);
    PrintUsage(control);
    stderr = saved;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    int mode = data[0] % 3;
    std::size_t pos = 1;
    std::string control;
    if (mode == 0) {
        control = kProgramNames[data[1] % kProgramCount].controlString;
        pos = 2;
    } else {
        std::size_t end = pos;
        while (end < size && data[end] != '\n')
            ++end;
        if (mode == 1) {
            control = BuildControlString(data + pos, end - pos);
        } else {
            control.assign(reinterpret_cast<const char *>(data + pos), end - pos);
            for (char &c : control)
                if (c == '*' || c == '\0')
                    c = '#';
        }
        pos = end < size ? end + 1 : end;
    }

    // The argument vector: writable strings and a null end.
    std::vector<std::string> texts = {"fuzz"};
    std::string current;
    for (; pos < size && texts.size() < kMaxArguments; ++pos) {
        if (data[pos] == '\0') {
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[pos]);
        }
    }
    if (!current.empty() && texts.size() < kMaxArguments)
        texts.push_back(current);
    std::vector<char *> argv;
    for (std::string &t : texts)
        argv.push_back(&t[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(texts.size());

    int count = CountArgVariables(control.c_str());
    if (count < 0 || count > kMaxVariables)
        return 0;
    std::vector<Slot> slots(static_cast<std::size_t>(count) + 1);
    for (Slot &s : slots)
        s.p = nullptr;
    std::vector<void *> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back(&slots[i]);

    int error = GetArgsFromArray(argc, argv.data(), control.c_str(), addresses.data(), count);
    if (error < 0 || error > 5)
        __builtin_trap();
    if (mode == 0 && (error == 0 || error == 5) && count >= 2) {
        // Every program's trailing word comes last: its count and names.
        if (control.back() == 's') {
            int files = slots[count - 2].i;
            char **names = static_cast<char **>(slots[count - 1].p);
            if (files < 0 || files >= argc || names != argv.data() + (argc - files))
                __builtin_trap();
        }
    }
    if (error != 0 || data[0] % 7 == 0)
        PrintQuietly(error, control.c_str());
    if (mode == 1)
        FreeLists(control, slots);
    return 0;
}
