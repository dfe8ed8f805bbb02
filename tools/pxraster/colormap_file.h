// Reading pxraster's colour map text file: entries of four decimal integers
// (index, red, green, blue), each integer at most three characters long, sign
// included, separated by any white space.
#pragma once

#include <cstdio>

#include "pxgif.h"

constexpr int kColorMapFileMaxEntries = 256;

enum ColorMapFileStatus {
    kColorMapFileOk,       // at least one entry read
    kColorMapFileEmpty,    // nothing but white space before the end
    kColorMapFileBadEntry, // an entry that is not four integers
};

struct ColorMapFileResult {
    int status;     // a ColorMapFileStatus
    int entryCount; // entries stored in the map, in file order
    int badEntry;   // kColorMapFileBadEntry: number of the entry, from 1
    int badLine;    // kColorMapFileBadEntry: line where that entry begins, from 1
};

// Reads at most 256 entries from file into entries[0 ..]: the k-th entry
// read becomes colour k whatever its index field says; each colour component
// keeps its low eight bits. The rest of the file is not read.
ColorMapFileResult ReadColorMapFile(std::FILE *file, RgbColor entries[kColorMapFileMaxEntries]);
