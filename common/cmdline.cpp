// The command-line parser: GetArgs, PrintArgError, PrintUsage, AllocOrExit2.
//
// The control string is a list of blank-separated words: the program name,
// option words ("s%-Width|Height!d!d": letter, "%" optional or "!" mandatory,
// "-", parameter names, one type spec per parameter) and a trailing word
// ("GifFile!*s") naming the arguments left after the options.
//
// Limits: none of a fixed size. The working copy of the control string, the
// variable addresses and the list elements are held in growing containers, so
// long control strings, many variables and long lists are all accepted. The
// parser never reads an argument at or past argc: a parameter missing at the
// end of the command line is a failed conversion.
#include "cmdline.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The text PrintArgError quotes; kept from one call of GetArgs to the next.
const char *gErrorContext = "";
// "-?" with the letter of a missing mandatory option in place of the "?".
char gMissingOption[3] = {'-', '?', '\0'};

enum ArgError {
    kArgOk = 0,
    kArgNoOption = 1,      // an argument after the file names
    kArgUnknownOption = 2, // not in the control string, or given twice
    kArgEmptyList = 3,     // a required list got no element
    kArgBadNumber = 4,     // a required parameter did not convert
    kArgMissingOption = 5, // a mandatory option was not given
};

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

bool IsMarker(char c)
{
    return c == '%' || c == '!';
}

// Variables taken by the markers in text[begin, end): one per marker, two for
// a marker followed by "*" (a list: count and array).
int MarkerVariables(const char *text, std::size_t begin, std::size_t end)
{
    int count = 0;
    for (std::size_t i = begin; i < end; ++i)
        if (IsMarker(text[i]))
            count += text[i + 1] == '*' ? 2 : 1;
    return count;
}

struct ControlLayout {
    std::size_t length;        // of the control string
    bool hasTrailing;          // the last word names the trailing arguments
    std::size_t trailingBegin; // where that word starts
    int variableCount;         // addresses the control string asks for
};

// A word whose second character is a marker is an option word.
bool IsOptionWord(const char *word, std::size_t length)
{
    return length >= 2 && IsMarker(word[1]);
}

ControlLayout LayOut(const char *control)
{
    ControlLayout layout{};
    layout.length = std::strlen(control);
    std::size_t firstBegin = layout.length, lastBegin = layout.length, lastEnd = layout.length;
    int words = 0;
    for (std::size_t i = 0; i < layout.length;) {
        if (IsBlank(control[i])) {
            ++i;
            continue;
        }
        std::size_t begin = i;
        while (i < layout.length && !IsBlank(control[i]))
            ++i;
        if (words++ == 0)
            firstBegin = begin;
        lastBegin = begin;
        lastEnd = i;
    }
    // A single word is the program name, never a trailing word.
    layout.hasTrailing = words >= 2 && lastBegin != firstBegin &&
                         !IsOptionWord(control + lastBegin, lastEnd - lastBegin);
    if (layout.hasTrailing) {
        layout.trailingBegin = lastBegin;
        layout.variableCount = MarkerVariables(control, 0, lastBegin) + 2;
    } else {
        layout.trailingBegin = layout.length;
        layout.variableCount = MarkerVariables(control, 0, layout.length);
    }
    return layout;
}

union Value {
    int i;
    unsigned u;
    long l;
    unsigned long ul;
    float f;
    double d;
};

enum Conversion {
    kConverted,
    kNoValue,
    kBlankArgument
};

bool AllBlank(const char *text)
{
    for (; *text; ++text)
        if (!std::isspace(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

// A 32-bit unsigned conversion with the rules of the C library's unsigned
// conversions on a 32-bit long: a magnitude above the range gives the
// largest value, a negative number is negated in unsigned arithmetic.
unsigned ToUnsigned32(const char *text, int base, bool *ok)
{
    char *end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, base);
    *ok = end != text;
    if (!*ok)
        return 0;
    if (errno == ERANGE)
        return UINT_MAX;
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '-') {
        unsigned long magnitude = 0UL - value;
        return magnitude > UINT_MAX ? UINT_MAX : 0U - static_cast<unsigned>(magnitude);
    }
    return value > UINT_MAX ? UINT_MAX : static_cast<unsigned>(value);
}

// Converts text by type letter as formatted input does: leading white space
// skipped, the longest prefix that forms a value converted, the rest ignored.
Conversion Convert(char type, const char *text, Value *value)
{
    if (AllBlank(text))
        return kBlankArgument;
    char *end = nullptr;
    bool ok = false;
    errno = 0;
    switch (type) {
    case 'd': {
        long v = std::strtol(text, &end, 10);
        ok = end != text;
        value->i = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
        break;
    }
    case 'u': value->u = ToUnsigned32(text, 10, &ok); break;
    case 'x': value->u = ToUnsigned32(text, 16, &ok); break;
    case 'o': value->u = ToUnsigned32(text, 8, &ok); break;
    case 'D':
        value->l = std::strtol(text, &end, 10);
        ok = end != text;
        break;
    case 'U':
    case 'X':
    case 'O':
        value->ul = std::strtoul(text, &end, type == 'U' ? 10 : type == 'X' ? 16 : 8);
        ok = end != text;
        break;
    case 'f':
        value->f = std::strtof(text, &end);
        ok = end != text;
        break;
    case 'F':
        value->d = std::strtod(text, &end);
        ok = end != text;
        break;
    default: break; // not a type letter: nothing converts
    }
    return ok ? kConverted : kNoValue;
}

std::size_t CellSize(char type)
{
    switch (type) {
    case 'D': return sizeof(long);
    case 'U':
    case 'X':
    case 'O': return sizeof(unsigned long);
    case 'F': return sizeof(double);
    case 'f': return sizeof(float);
    case 'd': return sizeof(int);
    default: return sizeof(unsigned);
    }
}

void StoreValue(void *variable, char type, const Value &value)
{
    switch (type) {
    case 'd': std::memcpy(variable, &value.i, sizeof value.i); break;
    case 'u':
    case 'x':
    case 'o': std::memcpy(variable, &value.u, sizeof value.u); break;
    case 'D': std::memcpy(variable, &value.l, sizeof value.l); break;
    case 'U':
    case 'X':
    case 'O': std::memcpy(variable, &value.ul, sizeof value.ul); break;
    case 'f': std::memcpy(variable, &value.f, sizeof value.f); break;
    case 'F': std::memcpy(variable, &value.d, sizeof value.d); break;
    default: break;
    }
}

struct ArgCursor {
    int argc;
    char **argv;
    int next; // index of the next argument not yet consumed
};

// Reads a list into a count and a null-ended array of element pointers. For
// type s the elements are the arguments themselves; otherwise each points to
// a cell of its own, the cells lying in the same block as the array.
int ReadList(ArgCursor *args, char type, void *countVariable, void *arrayVariable)
{
    std::vector<char *> strings;
    std::vector<Value> values;
    if (type == 's') {
        while (args->next < args->argc && args->argv[args->next][0] != '-')
            strings.push_back(args->argv[args->next++]);
    } else {
        Value value;
        while (args->next < args->argc &&
               Convert(type, args->argv[args->next], &value) == kConverted) {
            values.push_back(value);
            ++args->next;
        }
    }
    std::size_t count = type == 's' ? strings.size() : values.size();
    std::size_t pointerBytes = (count + 1) * sizeof(void *);
    std::size_t cellBytes = CellSize(type);
    void **array =
        static_cast<void **>(AllocOrExit2(pointerBytes + (type == 's' ? 0 : count * cellBytes)));
    char *cells = reinterpret_cast<char *>(array) + pointerBytes;
    for (std::size_t i = 0; i < count; ++i) {
        if (type == 's') {
            array[i] = strings[i];
        } else {
            StoreValue(cells + i * cellBytes, type, values[i]);
            array[i] = cells + i * cellBytes;
        }
    }
    array[count] = nullptr;
    int storedCount = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    if (countVariable)
        std::memcpy(countVariable, &storedCount, sizeof storedCount);
    if (arrayVariable)
        std::memcpy(arrayVariable, &array, sizeof array);
    return storedCount;
}

struct Variables {
    void *const *addresses;
    int count;
};

void *VariableAt(const Variables &vars, int index)
{
    return index >= 0 && index < vars.count ? vars.addresses[index] : nullptr;
}

// Reads the parameters of the option whose type specs start at control[pos]
// (just past its names); the option's variables start at index first + 1.
int ReadParameters(const char *control, std::size_t pos, std::size_t length, const Variables &vars,
                   int index, ArgCursor *args, const char *option)
{
    while (pos < length && IsMarker(control[pos])) {
        char marker = control[pos++];
        bool isList = pos < length && control[pos] == '*';
        if (isList)
            ++pos;
        char type = pos < length ? control[pos] : '\0';
        if (pos < length)
            ++pos;
        if (isList) {
            int count = ReadList(args, type, VariableAt(vars, index), VariableAt(vars, index + 1));
            index += 2;
            if (count == 0 && marker == '!') {
                gErrorContext = option;
                return kArgEmptyList;
            }
            continue;
        }
        void *variable = VariableAt(vars, index++);
        if (args->next >= args->argc) { // nothing left to read: a failed conversion
            if (marker == '!') {
                gErrorContext = option;
                return kArgBadNumber;
            }
            continue;
        }
        char *text = args->argv[args->next++];
        if (type == 's') {
            if (variable)
                std::memcpy(variable, &text, sizeof text);
            continue;
        }
        Value value;
        Conversion result = Convert(type, text, &value);
        if (result == kConverted) {
            if (variable)
                StoreValue(variable, type, value);
        } else if (result == kNoValue && marker == '!') {
            gErrorContext = option;
            return kArgBadNumber;
        }
    }
    return kArgOk;
}

} // namespace

int CountArgVariables(const char *controlString)
{
    return LayOut(controlString ? controlString : "").variableCount;
}

int GetArgsFromArray(int argc, char **argv, const char *controlString, void *const *variables,
                     int variableCount)
{
    const char *control = controlString ? controlString : "";
    ControlLayout layout = LayOut(control);
    std::string work(control, layout.length); // options found are blanked here
    Variables vars{variables, variables ? variableCount : 0};
    ArgCursor args{argv ? argc : 0, argv, 1};
    if (args.argc < 1)
        args.argc = args.next = 0;

    // Options stand before all other arguments; they go on while any argument
    // left begins with "-".
    int lastDash = -1;
    for (int i = args.next; i < args.argc; ++i)
        if (args.argv[i][0] == '-')
            lastDash = i;
    while (args.next <= lastDash) {
        char *option = args.argv[args.next++];
        if (option[0] != '-') {
            gErrorContext = option;
            return kArgNoOption;
        }
        char letter = option[1];
        int flag = letter != '\0' && option[2] == '-' ? 0 : 1;
        std::size_t at = std::string::npos;
        if (letter != '\0') {
            for (std::size_t i = 0; i + 2 < work.size(); ++i) {
                if (work[i] == letter && IsMarker(work[i + 1]) && work[i + 2] == '-') {
                    at = i;
                    break;
                }
            }
        }
        if (at == std::string::npos) {
            gErrorContext = option;
            return kArgUnknownOption;
        }
        work[at] = work[at + 1] = work[at + 2] = ' ';
        int index = MarkerVariables(control, 0, at);
        if (void *flagVariable = VariableAt(vars, index))
            std::memcpy(flagVariable, &flag, sizeof flag);
        std::size_t pos = at + 3;
        if (pos >= layout.length || IsBlank(control[pos]))
            continue;
        while (pos < layout.length && !IsBlank(control[pos]) && !IsMarker(control[pos]))
            ++pos; // the parameter names
        int error = ReadParameters(control, pos, layout.length, vars, index + 1, &args, option);
        if (error != kArgOk)
            return error;
    }

    if (layout.hasTrailing) {
        int index = MarkerVariables(control, 0, layout.trailingBegin);
        int count = args.argc - args.next;
        char **rest = args.argv ? args.argv + args.next : nullptr;
        if (void *countVariable = VariableAt(vars, index))
            std::memcpy(countVariable, &count, sizeof count);
        if (void *namesVariable = VariableAt(vars, index + 1))
            std::memcpy(namesVariable, &rest, sizeof rest);
    }

    // A mandatory option still in the working copy was not given.
    for (std::size_t i = 0; i + 1 < work.size(); ++i) {
        if (work[i] == '!' && work[i + 1] == '-') {
            gMissingOption[1] = i > 0 ? work[i - 1] : '?';
            gErrorContext = gMissingOption;
            return kArgMissingOption;
        }
    }
    return kArgOk;
}

int GetArgs(int argc, char **argv, const char *controlString, ...)
{
    int count = CountArgVariables(controlString);
    std::vector<void *> variables(static_cast<std::size_t>(count));
    va_list ap;
    va_start(ap, controlString);
    for (int i = 0; i < count; ++i)
        variables[i] = va_arg(ap, void *);
    va_end(ap);
    return GetArgsFromArray(argc, argv, controlString, variables.data(), count);
}

void PrintArgError(int errorCode)
{
    static const char *const kTexts[] = {
        "Undefined error",            // 0
        "None option Found",          // 1
        "Undefined option Found",     // 2
        "Empty input for '!*?' seq.", // 3
        "Failed on reading number",   // 4
        "Fail to satisfy",            // 5
    };
    const char *text = errorCode >= 0 && errorCode <= 5 ? kTexts[errorCode] : "";
    std::fprintf(stderr, "Error in command line parsing - %s - '%s'.\n", text,
                 gErrorContext ? gErrorContext : "");
}

void PrintUsage(const char *controlString)
{
    const char *control = controlString ? controlString : "";
    std::size_t length = std::strlen(control);
    std::string line = "Usage: ";
    std::size_t i = 0;
    bool first = true;
    while (i < length) {
        while (i < length && IsBlank(control[i]))
            ++i;
        if (i >= length)
            break;
        std::size_t begin = i;
        while (i < length && !IsBlank(control[i]))
            ++i;
        std::size_t end = i;
        bool option = IsOptionWord(control + begin, end - begin);
        if (first) {
            first = false;
            if (!option) {
                line.append(control + begin, end - begin); // the program name
                continue;
            }
        }
        if (!option) { // the trailing word ends the line
            line += ' ';
            for (std::size_t k = begin; k < end && !IsMarker(control[k]); ++k)
                line += control[k];
            break;
        }
        bool optional = control[begin + 1] == '%';
        line += optional ? " [-" : " -";
        line += control[begin];
        std::size_t k = begin + 3 < end ? begin + 3 : end;
        bool firstName = true;
        for (; k < end && !IsMarker(control[k]); ++k) {
            if (firstName) {
                line += ' ';
                firstName = false;
            }
            line += control[k] == '|' ? ' ' : control[k];
        }
        for (; k < end; ++k)
            if (control[k] == '*')
                line += "...";
        if (optional)
            line += ']';
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

void *AllocOrExit2(std::size_t size)
{
    void *memory = std::malloc(size ? size : 1);
    if (!memory) {
        std::fputs("Not enough memory, exit.\n", stderr);
        std::exit(2);
    }
    return memory;
}
