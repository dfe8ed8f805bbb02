// The command-line parser: one control string per program drives both the
// parse (GetArgs) and the usage line (PrintUsage).
#pragma once

#include <cstddef>

// Parses argv against the control string. After the control string come the
// addresses of the variables, in control-string order: per option its int
// flag, then one variable per single parameter (int*, unsigned*, long*,
// unsigned long*, float*, double* or char** by type letter) or, per list
// parameter, an int* count and a void*** array; for the trailing word an int*
// count and a char*** names. Returns 0 or an error code from 1 to 5.
//
// Type letters and variables: d int, u x o unsigned, D long, U X O unsigned
// long (the full width of long), f float, F double, s char*. Integers out of
// the variable's range are clamped to it; a negative number given to an
// unsigned type wraps as unsigned arithmetic does (-1 reads as the largest
// value), as formatted input does. Reals read as strtof/strtod read them
// ("inf" and "nan" included, overflow giving an infinity). A parameter
// missing at the end of the command line is a failed conversion. A list's
// array and its cells are one block from AllocOrExit2, never freed by the
// parser (free(array) releases it all); lists have no length limit.
int GetArgs(int argc, char **argv, const char *controlString, ...);
// The same parse with the variable addresses held in an array.
int GetArgsFromArray(int argc, char **argv, const char *controlString, void *const *variables,
                     int variableCount);
// The number of variable addresses the control string asks for.
int CountArgVariables(const char *controlString);
void PrintArgError(int errorCode);
void PrintUsage(const char *controlString);
// New memory, or "Not enough memory, exit.\n" and exit status 2.
void *AllocOrExit2(std::size_t size);
