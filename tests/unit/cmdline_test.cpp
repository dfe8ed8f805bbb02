// GetArgs, PrintArgError, PrintUsage and AllocOrExit2 against control strings of
// the programs and a few made for the corners of the parser; then the frame
// (banner, messages, progress, HandleCommandLine, ExitOnGifError).
#include "cmdline.h"
#include "tool_frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// After the program name, each word is an option letter with a flag variable, and each "!d" adds
// one variable for its value. The trailing "GifFile!*s" adds two, a count and a list. That makes
// 14 variables here, and ParsePlace must pass exactly those, in this order.
const char kPlace[] =
    "PxPlace q%- s%-Width|Height!d!d i%-Left|Top!d!d n%-n|Left|Top!d!d!d h%- GifFile!*s";
// "s!-" makes -s mandatory where "c%-" leaves -c optional, so this string serves the test of a
// missing mandatory option. The option "1" shows that a digit can be an option letter.
const char kQuant[] = "PxQuant q%- c%-#Colors!d 1%- s!-Width|Height!d!d h%- RGBFile!*s";

// An argument vector as the system builds one: writable strings, null end.
struct Argv {
    // Owns the characters that the pointers refer to, so it must not change once the constructor
    // is done, and an Argv is passed by reference rather than copied.
    std::vector<std::string> text;
    std::vector<char *> pointers;
    explicit Argv(std::vector<std::string> args) : text(std::move(args))
    {
        // The program name goes in before any address is taken, because inserting moves the
        // strings and would leave earlier pointers dangling.
        text.insert(text.begin(), "prog");
        // For an empty string &s[0] is the address of its terminating null, so an empty argument
        // still becomes a valid C string.
        for (auto &s : text)
            pointers.push_back(&s[0]);
        pointers.push_back(nullptr);
    }
    int argc() const
    {
        // Counts the strings and not the pointers, so the closing null is left out, as in main.
        return static_cast<int>(text.size());
    }
    char **argv()
    {
        return pointers.data();
    }
};

// Values start at -1 and flags at 0, so a test can tell a variable the parser left alone from one
// it set to zero.
struct PlaceVars {
    int q = 0, s = 0, w = -1, h = -1, i = 0, l = -1, t = -1, n = 0, nn = -1, nl = -1, nt = -1,
        help = 0, count = -1;
    char **names = nullptr;
};

int ParsePlace(Argv &a, PlaceVars &v)
{
    // GetArgs has no type information for these addresses. Their order and types have to follow
    // the words of kPlace from left to right.
    return GetArgs(a.argc(), a.argv(), kPlace, &v.q, &v.s, &v.w, &v.h, &v.i, &v.l, &v.t, &v.n,
                   &v.nn, &v.nl, &v.nt, &v.help, &v.count, &v.names);
}

// PrintArgError receives only the code. The quoted argument is remembered from the latest GetArgs
// call, so call this right after the parse it is about and before any other parse.
std::string ErrorLine(int code)
{
    testing::internal::CaptureStderr();
    PrintArgError(code);
    return testing::internal::GetCapturedStderr();
}

std::string UsageLine(const char *control)
{
    testing::internal::CaptureStderr();
    PrintUsage(control);
    return testing::internal::GetCapturedStderr();
}

TEST(PrintUsage, LinesOfTheControlStrings)
{
    // Each row pairs a control string with the whole line expected, so blanks and the final
    // newline count too.
    struct Case {
        const char *control;
        const char *line;
    } cases[] = {
        {kPlace,
         "Usage: PxPlace [-q] [-s Width Height] [-i Left Top] [-n n Left Top] [-h] GifFile\n"},
        {kQuant, "Usage: PxQuant [-q] [-c #Colors] [-1] -s Width Height [-h] RGBFile\n"},
        {"pxscript q%- d%- t%-Characters!s h%- GifFile(s)!*s",
         "Usage: pxscript [-q] [-d] [-t Characters] [-h] GifFile(s)\n"},
        {"PxBanner q%- s%-ClrMapSize!d f%-FGClr!d c%-R|G|B!d!d!d t%-\"Text\"!s h%-",
         "Usage: PxBanner [-q] [-s ClrMapSize] [-f FGClr] [-c R G B] [-t \"Text\"] [-h]\n"},
        {"pxlayer t%-TransparentColor!d h%-", "Usage: pxlayer [-t TransparentColor] [-h]\n"},
        // Lists show "..." per "*"; a mandatory option has no brackets.
        {"Lister a%-Values!*d b!-N|M!d!*F Files!*s",
         "Usage: Lister [-a Values...] -b N M... Files\n"},
        // No program name when the first word is an option word.
        {"q%- File!*s", "Usage:  [-q] File\n"},
        // Nothing after the trailing word; blanks of any kind between words.
        {"P\tq%-\n\nFiles extra%- more", "Usage: P [-q] Files\n"},
        {"", "Usage: \n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UsageLine(c.control), c.line) << c.control;
}

TEST(PrintArgError, TextsOfTheCodes)
{
    Argv a({"-z"});
    PlaceVars v;
    // This failed parse leaves "-z" as the remembered context, which every line checked below then
    // quotes, whatever code is asked for.
    ASSERT_EQ(ParsePlace(a, v), 2);
    const char *texts[] = {"Undefined error",          "None option Found",
                           "Undefined option Found",   "Empty input for '!*?' seq.",
                           "Failed on reading number", "Fail to satisfy"};
    for (int code = 0; code <= 5; ++code)
        EXPECT_EQ(ErrorLine(code),
                  std::string("Error in command line parsing - ") + texts[code] + " - '-z'.\n");
    // Codes outside 0 to 5 have no text, but the line keeps its shape and still quotes the
    // context: two blanks stay where the text would stand.
    EXPECT_EQ(ErrorLine(9), "Error in command line parsing -  - '-z'.\n");
    EXPECT_EQ(ErrorLine(-1), "Error in command line parsing -  - '-z'.\n");
}

TEST(GetArgs, FullCommandLine)
{
    Argv a({"-q", "-s", "640", "480", "-i", "-5", "7", "-n", "3", "10", "20", "in.gif"});
    PlaceVars v;
    EXPECT_EQ(ParsePlace(a, v), 0);
    EXPECT_EQ(v.q, 1);
    EXPECT_EQ(v.s, 1);
    EXPECT_EQ(v.w, 640);
    EXPECT_EQ(v.h, 480);
    EXPECT_EQ(v.i, 1);
    EXPECT_EQ(v.l, -5); // a negative number is a parameter, not an option
    EXPECT_EQ(v.t, 7);
    EXPECT_EQ(v.n, 1);
    EXPECT_EQ(v.nn, 3);
    EXPECT_EQ(v.nl, 10);
    EXPECT_EQ(v.nt, 20);
    EXPECT_EQ(v.help, 0);
    ASSERT_EQ(v.count, 1);
    // The file names are not copied: with "prog" at index 0, "in.gif" is argument 12 and the list
    // points straight into argv. That is why names[1] is argv's own closing null and why this list
    // is never freed.
    EXPECT_EQ(v.names, a.argv() + 12);
    EXPECT_STREQ(v.names[0], "in.gif");
    EXPECT_EQ(v.names[1], nullptr);
}

TEST(GetArgs, FlagValues)
{
    Argv a({"-q-", "-hyz"});
    PlaceVars v;
    // Set beforehand, since with the default of 0 the test could not tell "-q-" clearing the flag
    // from the parser ignoring it.
    v.q = 1;
    EXPECT_EQ(ParsePlace(a, v), 0);
    EXPECT_EQ(v.q, 0);    // -x- clears the flag
    EXPECT_EQ(v.help, 1); // -xyz sets it and ignores yz
}

TEST(GetArgs, NoFileNames)
{
    Argv a({"-q"});
    PlaceVars v;
    EXPECT_EQ(ParsePlace(a, v), 0);
    EXPECT_EQ(v.count, 0);
    // With no names left the list is not null but points at argv's closing null, here index 2
    // after "prog" and "-q". A loop that runs until null therefore works without looking at the
    // count.
    EXPECT_EQ(v.names, a.argv() + 2);
    EXPECT_EQ(*v.names, nullptr);

    Argv none({});
    PlaceVars w;
    EXPECT_EQ(ParsePlace(none, w), 0);
    EXPECT_EQ(w.count, 0);
    EXPECT_EQ(w.names, none.argv() + 1);
}

TEST(GetArgs, SeveralFileNames)
{
    // The empty third argument counts as a file name like the others, hence 3.
    Argv a({"a.gif", "b.gif", ""});
    PlaceVars v;
    EXPECT_EQ(ParsePlace(a, v), 0);
    EXPECT_EQ(v.count, 3);
    EXPECT_EQ(v.names, a.argv() + 1);
}

// Errors: code, the context quoted, and the variables set before the error.
TEST(GetArgs, Errors)
{
    // The context depends on the code. Code 1 quotes the first file name and not the late option:
    // with "a.gif b.gif -h" it is "a.gif". Code 2 quotes the unknown option itself. Code 4 quotes
    // the option whose parameter failed, not the bad text.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *context;
    } cases[] = {
        {{"a.gif", "-q"}, 1, "a.gif"}, // an option after a file name
        {{"-q", "a.gif", "b.gif", "-h"}, 1, "a.gif"},
        {{"-z"}, 2, "-z"},         // not in the control string
        {{"-q", "-q-"}, 2, "-q-"}, // the second occurrence
        {{"-"}, 2, "-"},           // a lone minus sign
        {{"--"}, 2, "--"},
        {{"-s", "1", "x"}, 4, "-s"}, // a required parameter fails
        {{"-s", "x", "1"}, 4, "-s"},
        {{"-s", "1"}, 4, "-s"}, // the command line ends first
        {{"-n", "3", "4"}, 4, "-n"},
        {{"-i"}, 4, "-i"},
    };
    for (Case &c : cases) {
        Argv a(c.args);
        PlaceVars v;
        EXPECT_EQ(ParsePlace(a, v), c.code) << c.args[0];
        // Searching for the quoted part only leaves the wording of the texts to the PrintArgError
        // test.
        EXPECT_NE(ErrorLine(c.code).find(std::string(" - '") + c.context + "'.\n"),
                  std::string::npos)
            << ErrorLine(c.code);
    }
}

TEST(GetArgs, ValuesSetBeforeAnErrorStay)
{
    // Parameters are stored one at a time from left to right and nothing is rolled back: 1 reaches
    // the width, "x" then fails, and the height keeps its -1.
    Argv a({"-q", "-s", "1", "x"});
    PlaceVars v;
    EXPECT_EQ(ParsePlace(a, v), 4);
    EXPECT_EQ(v.q, 1);
    EXPECT_EQ(v.s, 1);
    EXPECT_EQ(v.w, 1);
    EXPECT_EQ(v.h, -1);
}

TEST(GetArgs, TheSecondOccurrenceIsTheContext)
{
    Argv a({"-q", "-h", "-q"});
    PlaceVars v;
    EXPECT_EQ(ParsePlace(a, v), 2);
    EXPECT_EQ(ErrorLine(2), "Error in command line parsing - Undefined option Found - '-q'.\n");
    EXPECT_EQ(v.help, 1);
}

TEST(GetArgs, MandatoryOptionMissing)
{
    // Both parses below share these variables, so what the first one sets is still there when the
    // second starts.
    int q = 0, c = 0, colors = 0, one = 0, s = 0, w = 0, h = 0, help = 0, count = 0;
    char **names = nullptr;
    Argv a({"-q", "rgb"});
    EXPECT_EQ(GetArgs(a.argc(), a.argv(), kQuant, &q, &c, &colors, &one, &s, &w, &h, &help, &count,
                      &names),
              5);
    EXPECT_EQ(ErrorLine(5), "Error in command line parsing - Fail to satisfy - '-s'.\n");
    EXPECT_EQ(count, 1); // the trailing arguments are bound all the same

    // "-1" is an option here because -s has already taken its two numbers, 4 and 5. Where a number
    // is still due, as with "-5" after -i in the full command line, the same form is read as a
    // value.
    Argv b({"-s", "4", "5", "-1"});
    EXPECT_EQ(GetArgs(b.argc(), b.argv(), kQuant, &q, &c, &colors, &one, &s, &w, &h, &help, &count,
                      &names),
              0);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 5);
}

TEST(GetArgs, OptionalParameters)
{
    // "%d" and "%s" are optional parameters where "!d" would be required. The variables are still
    // expected in full: flag, N, M, flag, S, then count and list.
    const char *control = "P a%-N|M%d%d b%-S%s Files!*s";
    int a = 0, n = 11, m = 22, b = 0, count = 0;
    char *s = nullptr;
    char **names = nullptr;
    // A failed optional conversion keeps the value and still takes the argument.
    Argv x({"-a", "x", "5", "f"});
    EXPECT_EQ(GetArgs(x.argc(), x.argv(), control, &a, &n, &m, &b, &s, &count, &names), 0);
    EXPECT_EQ(n, 11);
    // "x" was used up on N, so 5 lands in M and does not slide back into N.
    EXPECT_EQ(m, 5);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(names[0], "f");
    // Missing at the end of the command line: unchanged, no error.
    Argv y({"-b"});
    EXPECT_EQ(GetArgs(y.argc(), y.argv(), control, &a, &n, &m, &b, &s, &count, &names), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(count, 0);
    // Type s takes the next argument whatever it is.
    Argv z({"-b", "-a"});
    EXPECT_EQ(GetArgs(z.argc(), z.argv(), control, &a, &n, &m, &b, &s, &count, &names), 0);
    // "-a" was taken as text, so it is not looked up as an option, although the control string has
    // one of that letter.
    EXPECT_STREQ(s, "-a");
}

TEST(GetArgs, NumericConversions)
{
    // A number is read from the start of the text after leading blanks, and what follows it is
    // ignored, so "12abc" gives 12. Values too large for an int stop at the nearest limit:
    // "99999999999" gives INT_MAX.
    struct Case {
        const char *text;
        int converted; // 1 converted, 0 unchanged
        int value;
    } cases[] = {
        {"12abc", 1, 12},
        {"  42", 1, 42},
        {"-7", 1, -7},
        {"+8", 1, 8},
        {"abc", 0, 0},
        {"", 0, 0},
        {"   ", 0, 0},
        {"-", 0, 0},
        {"99999999999", 1, INT_MAX},
        {"-99999999999", 1, INT_MIN},
        {"2147483647", 1, INT_MAX},
        {"-2147483648", 1, INT_MIN},
    };
    for (const Case &c : cases) {
        // 12345 appears in no row, so finding it afterwards proves that the variable was not
        // written.
        int flag = 0, value = 12345;
        Argv a({"-v", c.text});
        // Required: empty and blank arguments count as read; others fail.
        int error = GetArgs(a.argc(), a.argv(), "P v%-V!d", &flag, &value);
        // True when the run of leading spaces is the whole text, which holds for "" as well (0 ==
        // 0). Such an argument gives no error and no value, while "-" and "abc" give error 4.
        bool blank = std::strspn(c.text, " ") == std::strlen(c.text);
        EXPECT_EQ(error, c.converted || blank ? 0 : 4) << c.text;
        EXPECT_EQ(value, c.converted ? c.value : 12345) << c.text;
    }
}

TEST(GetArgs, EveryTypeLetter)
{
    // Lower-case letters store into int, unsigned or float, upper-case ones into long, unsigned
    // long or double. A variable of the wrong width would be overrun or only half set.
    const char *control = "P a%-!d!u!x!o!D!U!X!O!f!F!s";
    int flag = 0, d = 0;
    unsigned u = 0, x = 0, o = 0;
    long D = 0;
    unsigned long U = 0, X = 0, O = 0;
    float f = 0;
    double F = 0;
    char *s = nullptr;
    Argv a({"-a", "-3", "4000000000", "ff", "017", "-9000000000", "18000000000000000000", "0x1F",
            "777", "2.5", "1e300", "text"});
    // One flag and eleven values. The test stops here if the count is off, before GetArgs writes
    // through the addresses.
    ASSERT_EQ(CountArgVariables(control), 12);
    EXPECT_EQ(
        GetArgs(a.argc(), a.argv(), control, &flag, &d, &u, &x, &o, &D, &U, &X, &O, &f, &F, &s), 0);
    EXPECT_EQ(d, -3);
    EXPECT_EQ(u, 4000000000u);
    // Hexadecimal works without a prefix, as here, and with one, as for "0x1F" below. Octal
    // likewise accepts "017" and "777".
    EXPECT_EQ(x, 0xffu);
    EXPECT_EQ(o, 017u);
    EXPECT_EQ(D, -9000000000L);
    EXPECT_EQ(U, 18000000000000000000UL);
    EXPECT_EQ(X, 0x1fUL);
    EXPECT_EQ(O, 0777UL);
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_DOUBLE_EQ(F, 1e300);
    EXPECT_STREQ(s, "text");
}

TEST(GetArgs, UnsignedRanges)
{
    // A minus sign wraps around 2^32 as long as the digits fit: "-4294967295" gives 4294967296 -
    // 4294967295 = 1. Digits that do not fit give UINT_MAX with either sign, so "-4294967296" does
    // not become 0.
    struct Case {
        const char *text;
        unsigned value;
    } cases[] = {
        {"4294967295", UINT_MAX}, {"4294967296", UINT_MAX}, {"99999999999999999999999", UINT_MAX},
        {"-1", UINT_MAX},         {"-4294967295", 1u},      {"-4294967296", UINT_MAX},
    };
    for (const Case &c : cases) {
        int flag = 0;
        unsigned value = 0;
        Argv a({"-u", c.text});
        EXPECT_EQ(GetArgs(a.argc(), a.argv(), "P u%-!u", &flag, &value), 0);
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(GetArgs, UnknownTypeLetterFailsToConvert)
{
    // The unknown letter z never converts, and the kind of parameter decides the outcome: error 4
    // when required, no error when optional, and error 3 for a required list, which stays empty.
    int flag = 0, value = 5, count = 0, other = 0;
    char **names = nullptr;
    Argv a({"-a", "7", "f"});
    EXPECT_EQ(GetArgs(a.argc(), a.argv(), "P a%-!z Files!*s", &flag, &value, &count, &names), 4);
    EXPECT_EQ(value, 5);
    Argv b({"-a", "7", "f"});
    EXPECT_EQ(GetArgs(b.argc(), b.argv(), "P a%-%z Files!*s", &flag, &value, &count, &names), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(count, 1); // the argument was taken
    void **list = nullptr;
    Argv c({"-a", "7"});
    EXPECT_EQ(GetArgs(c.argc(), c.argv(), "P a%-!*z", &flag, &other, &list), 3);
    // The list is the caller's to free even when GetArgs reports an error.
    std::free(list);
}

TEST(GetArgs, NumericList)
{
    const char *control = "P a%-Values!*d b%-Reals%*F Files!*s";
    int a = 0, count = -1, b = 0, realCount = -1, files = 0;
    // A numeric list is an array of pointers to numbers, closed by a null, with its count in the
    // variable before it. The test frees the array alone and never the single numbers.
    int **values = nullptr;
    double **reals = nullptr;
    char **names = nullptr;
    // A list stops at the first argument that fails, without taking it.
    Argv x({"-a", "1", "-2", " 3x", "b.gif"});
    EXPECT_EQ(GetArgs(x.argc(), x.argv(), control, &a, &count, &values, &b, &realCount, &reals,
                      &files, &names),
              0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(*values[0], 1);
    EXPECT_EQ(*values[1], -2);
    EXPECT_EQ(*values[2], 3);
    EXPECT_EQ(values[3], nullptr);
    EXPECT_EQ(files, 1);
    EXPECT_STREQ(names[0], "b.gif");
    std::free(values);
    // An empty argument ends the list; an empty optional list is accepted.
    Argv y({"-b", "", "-a", "4"});
    EXPECT_EQ(GetArgs(y.argc(), y.argv(), control, &a, &count, &values, &b, &realCount, &reals,
                      &files, &names),
              1); // "" is left as a file name before the option -a
    EXPECT_EQ(realCount, 0);
    EXPECT_EQ(reals[0], nullptr);
    std::free(reals);
    Argv z({"-b", "0.5", "-1e3", "-a", "4"});
    EXPECT_EQ(GetArgs(z.argc(), z.argv(), control, &a, &count, &values, &b, &realCount, &reals,
                      &files, &names),
              0);
    ASSERT_EQ(realCount, 2); // -a does not convert as a real: the list ends
    EXPECT_DOUBLE_EQ(*reals[0], 0.5);
    EXPECT_DOUBLE_EQ(*reals[1], -1e3);
    EXPECT_EQ(reals[2], nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(*values[0], 4);
    std::free(reals);
    std::free(values);
}

TEST(GetArgs, RequiredListEmpty)
{
    int a = 0, count = -1;
    int **values = nullptr;
    Argv x({"-a", "x"});
    EXPECT_EQ(GetArgs(x.argc(), x.argv(), "P a%-V!*d", &a, &count, &values), 3);
    EXPECT_EQ(ErrorLine(3), "Error in command line parsing - Empty input for '!*?' seq. - '-a'.\n");
    // The count is written even though the parse fails, replacing the -1 set above.
    EXPECT_EQ(count, 0);
    std::free(values);
    // The command line ending right after the option gives the same error as an argument that does
    // not convert.
    Argv y({"-a"});
    EXPECT_EQ(GetArgs(y.argc(), y.argv(), "P a%-V!*d", &a, &count, &values), 3);
    std::free(values);
}

TEST(GetArgs, StringListStopsAtAnOption)
{
    const char *control = "P m%-Names!*s q%- Files!*s";
    int m = 0, count = 0, q = 0, files = 0;
    char **list = nullptr;
    char **names = nullptr;
    // The empty string is an ordinary element, while "-q" ends the list. A single string parameter
    // differs: it takes the next argument even when that looks like an option.
    Argv a({"-m", "x", "", "y", "-q", "f"});
    EXPECT_EQ(GetArgs(a.argc(), a.argv(), control, &m, &count, &list, &q, &files, &names), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[0], "x");
    EXPECT_STREQ(list[1], "");
    EXPECT_STREQ(list[2], "y");
    EXPECT_EQ(list[3], nullptr);
    EXPECT_EQ(list[0], a.argv()[2]); // the arguments themselves
    EXPECT_EQ(q, 1);
    EXPECT_EQ(files, 1);
    // Only the array was allocated. Its elements belong to argv and must not be freed.
    std::free(list);
}

TEST(GetArgs, LongListsHaveNoCap)
{
    std::vector<std::string> args = {"-a"};
    for (int i = 0; i < 1000; ++i)
        args.push_back(std::to_string(i * 3));
    Argv a(args);
    int flag = 0, count = 0;
    long **values = nullptr;
    EXPECT_EQ(GetArgs(a.argc(), a.argv(), "P a%-!*D", &flag, &count, &values), 0);
    ASSERT_EQ(count, 1000);
    // ASSERT and not EXPECT, so that one wrong element ends the test instead of printing up to a
    // thousand failures.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(*values[i], i * 3L);
    EXPECT_EQ(values[1000], nullptr);
    std::free(values);
}

TEST(GetArgs, LongControlStringAndManyVariables)
{
    // 150 options: 151 variables with the trailing ones, a string of about
    // 2000 characters, the option asked for at its end.
    std::string control = "Big";
    // The letters run from '0' to 'z' (48 + 74 = 122) and then start again, so each occurs twice.
    // None of them is '%', '-', '!' or '|', which have a meaning in the control string. Only
    // option 149 takes a number.
    for (int i = 0; i < 150; ++i)
        control += " " + std::string(1, static_cast<char>('0' + i % 75)) + "%-Name" +
                   std::to_string(i) + (i == 149 ? "!d" : "");
    control += " Files!*s";
    ASSERT_GT(control.size(), 1023u);
    // 150 flags, one number for option 149, and the count and list of the trailing word.
    ASSERT_EQ(CountArgVariables(control.c_str()), 150 + 1 + 2);
    // Entries 0 to 149 are the flags and entry 150 is the number of option 149. The vector must
    // not grow after this, because vars holds addresses inside it.
    std::vector<int> ints(153, -1);
    std::vector<void *> vars;
    for (int i = 0; i < 150 + 1; ++i)
        vars.push_back(&ints[i]);
    int count = -1;
    char **names = nullptr;
    vars.push_back(&count);
    vars.push_back(&names);
    // The letter of option 149 is also that of option 74: the first place
    // in the control string is found first, the second one the next time.
    char letter = static_cast<char>('0' + 149 % 75);
    // The arguments are "-z -z 77 file". A repeated option is an error only when no unused entry
    // with its letter is left: the first -z matches option 74, the second option 149, which then
    // takes 77.
    Argv a({std::string("-") + letter, std::string("-") + letter, "77", "file"});
    EXPECT_EQ(GetArgsFromArray(a.argc(), a.argv(), control.c_str(), vars.data(),
                               static_cast<int>(vars.size())),
              0);
    EXPECT_EQ(ints[74], 1);
    EXPECT_EQ(ints[149], 1);
    EXPECT_EQ(ints[150], 77);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(names[0], "file");
}

TEST(GetArgs, NoTrailingWordIgnoresFileNames)
{
    const char *control = "pxlayer t%-TransparentColor!d h%-";
    int t = 0, color = -1, h = 0;
    Argv a({"-t", "3", "a.gif", "b.gif"});
    // Without a trailing word there is no count or list to bind, so three addresses are enough and
    // the two file names pass without an error.
    EXPECT_EQ(GetArgs(a.argc(), a.argv(), control, &t, &color, &h), 0);
    EXPECT_EQ(color, 3);
    EXPECT_EQ(CountArgVariables(control), 3);
    EXPECT_EQ(CountArgVariables("OnlyName"), 0);
}

TEST(GetArgs, ShortOrMissingArgumentVector)
{
    int q = 0;
    // An argument count of 0 must be accepted without reading the vector, which is null here.
    EXPECT_EQ(GetArgs(0, nullptr, "P q%-", &q), 0);
    char *only[] = {const_cast<char *>("prog"), nullptr};
    EXPECT_EQ(GetArgs(1, only, "P q%-", &q), 0);
    EXPECT_EQ(q, 0);
}

TEST(AllocOrExit2, GivesMemory)
{
    // malloc(0) may return null, which must not be mistaken for lack of memory: the result has to
    // be a pointer that free accepts.
    void *p = AllocOrExit2(0);
    EXPECT_NE(p, nullptr);
    std::free(p);
}

TEST(AllocOrExit2DeathTest, ExitsWithStatusTwo)
{
    // The child is a fresh run of this program, so it can be told to let a
    // failed allocation return null under the address sanitizer.
    std::string style = GTEST_FLAG_GET(death_test_style);
    const char *oldOptions = std::getenv("ASAN_OPTIONS");
    // Copied because setenv below may invalidate the string that getenv returned. Afterwards
    // oldOptions only tells whether the variable was set.
    std::string saved = oldOptions ? oldOptions : "";
    std::string options =
        oldOptions ? saved + ":allocator_may_return_null=1" : "allocator_may_return_null=1";
    // The sanitizer reads ASAN_OPTIONS when a program starts, so the variable has an effect only
    // in a child that is started afresh. Both this style and the variable must be in place before
    // EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    EXPECT_EXIT(AllocOrExit2(SIZE_MAX / 2), testing::ExitedWithCode(2),
                "Not enough memory, exit\\.\n$");
    // An unset variable is removed again and not left empty, so later tests see the environment as
    // it was.
    if (oldOptions)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace

// ---- The frame -------------------------------------------------------------

namespace {

const char kTestControl[] = "PxTest q%- h%- GifFile!*s";
// Fixed date and time, so that kTestBanner can be a constant.
const ToolFrame kTestFrame{"PxTest", kTestControl, "Oct  9 2000", "00:33:19"};
const char kTestUsage[] = "Usage: PxTest [-q] [-h] GifFile\n";
const char kTestBanner[] = "PxTest Version 4.0, \tpx developers,\tOct  9 2000,   00:33:19\n"
                           "(c) 2026 the px developers; free to use and share.\n";

TEST(ToolFrame, Banner)
{
    testing::internal::CaptureStderr();
    PrintBanner(kTestFrame);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kTestBanner);
    // A program's frame carries the date and time of its own compilation.
    ToolFrame built = PX_TOOL_FRAME("PxTest", kTestControl);
    testing::internal::CaptureStderr();
    PrintBanner(built);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("PxTest Version 4.0, \tpx developers,\t") + __DATE__ + ",   " + __TIME__ +
                  "\n(c) 2026 the px developers; free to use and share.\n");
}

TEST(ToolFrame, OwnMessageAndProgress)
{
    testing::internal::CaptureStderr();
    PrintOwnMessage("PxTest", "Something went wrong.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nPxTest: Something went wrong.\n");

    // GifQuietPrint is global, so it is saved here and put back at the end for the other tests.
    int quiet = GifQuietPrint;
    GifQuietPrint = 0;
    testing::internal::CaptureStderr();
    // The heading ends with a blank field four wide. Each row number first steps back over it with
    // four backspaces and is padded to four, so 7 prints as "7   ". The longer 12345 is printed
    // whole.
    PrintImageProgress("PxTest", 2, 3, -4, 5, 6);
    PrintRowProgress(7);
    PrintRowProgress(12345);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nPxTest: Image 2 at (3, -4) [5x6]:     \b\b\b\b7   \b\b\b\b12345");
    GifQuietPrint = 1;
    testing::internal::CaptureStderr();
    PrintImageProgress("PxTest", 1, 0, 0, 1, 1);
    PrintRowProgress(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    GifQuietPrint = quiet;
}

TEST(ToolFrame, HandleCommandLineGoesOn)
{
    // The rows fix the order of the checks: a parse error comes first, then help, then the number
    // of files. {2, 1, 5, kAtMostOneFile} fails all three and is a parse error.
    struct Case {
        int argError, help, files;
        FileRule rule;
        CommandLineVerdict verdict;
    } cases[] = {
        {0, 0, 0, kAtMostOneFile, kGoOn},
        {0, 0, 1, kAtMostOneFile, kGoOn},
        {0, 0, 7, kAnyFileCount, kGoOn},
        {0, 0, 2, kExactlyTwoFiles, kGoOn},
        {0, 0, 2, kAtMostOneFile, kWrongFileCount},
        {0, 0, 1, kExactlyTwoFiles, kWrongFileCount},
        {0, 0, 3, kExactlyTwoFiles, kWrongFileCount},
        {0, 1, 3, kExactlyTwoFiles, kShowHelp},
        {0, 1, 0, kAnyFileCount, kShowHelp},
        {2, 1, 5, kAtMostOneFile, kParseError},
        {1, 0, 0, kAnyFileCount, kParseError},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(JudgeCommandLine(c.argError, c.help, c.files, c.rule), c.verdict)
            << c.argError << " " << c.help << " " << c.files << " " << c.rule;
        // Every other verdict ends the process, which the death tests below cover.
        if (c.verdict != kGoOn)
            continue;
        // Going on means returning, silently: the status 77 set after the
        // call shows that HandleCommandLine neither exited nor aborted.
        EXPECT_EXIT(
            {
                HandleCommandLine(kTestFrame, c.argError, c.help, c.files, c.rule);
                std::exit(77);
            },
            testing::ExitedWithCode(77), "^$")
            << c.files << " " << c.rule;
    }
}

TEST(ToolFrameDeathTest, HandleCommandLineExits)
{
    std::string usage = kTestUsage;
    std::string two = "\nPxTest: Error in command line parsing - two GIF file please.\n" + usage;
    std::string one = "\nPxTest: Error in command line parsing - one GIF file please.\n" + usage;
    // Help prints the banner and the usage and exits with 0. A wrong file count prints its message
    // and the usage without the banner and exits with 1.
    std::string help = kTestBanner + usage;
    struct Case {
        int argError, help, files;
        FileRule rule;
        int status;
        std::string err;
    } cases[] = {
        {0, 0, 2, kAtMostOneFile, 1, one},    {0, 0, 1, kExactlyTwoFiles, 1, two},
        {0, 0, 0, kExactlyTwoFiles, 1, two},  {0, 0, 3, kExactlyTwoFiles, 1, two},
        {0, 1, 3, kExactlyTwoFiles, 0, help}, {0, 1, 5, kAtMostOneFile, 0, help},
        {0, 1, 0, kAnyFileCount, 0, help},
    };
    for (const Case &c : cases) {
        // Death-test patterns are regular expressions: escape the text.
        std::string pattern = "^";
        // "[-q]" becomes "\[-q\]", for example. Together with the anchors at both ends the pattern
        // then matches this exact text only, so extra output fails the test too.
        for (char ch : c.err) {
            if (std::strchr("\\^$.|?*+()[]{}", ch))
                pattern += '\\';
            pattern += ch;
        }
        pattern += "$";
        EXPECT_EXIT(HandleCommandLine(kTestFrame, c.argError, c.help, c.files, c.rule),
                    testing::ExitedWithCode(c.status), pattern)
            << c.files << " " << c.rule;
    }
}

TEST(ToolFrameDeathTest, ParseErrorWinsOverHelp)
{
    Argv a({"-h", "-z"});
    int q = 0, h = 0, count = 0;
    char **names = nullptr;
    // -h is read before -z fails, so both h and error are set, which is the conflict this test
    // needs.
    int error = GetArgs(a.argc(), a.argv(), kTestControl, &q, &h, &count, &names);
    ASSERT_EQ(error, 2);
    EXPECT_EXIT(HandleCommandLine(kTestFrame, error, h, count, kAtMostOneFile),
                testing::ExitedWithCode(1),
                "^Error in command line parsing - Undefined option Found - '-z'\\.\n"
                "Usage: PxTest \\[-q\\] \\[-h\\] GifFile\n$");
}

TEST(ToolFrameDeathTest, ExitWithMessage)
{
    // Without a third argument the exit status is 253. The call below passes its own status, 2.
    EXPECT_EXIT(ExitWithMessage("PxTest", "Bad value, aborted."), testing::ExitedWithCode(253),
                "^\nPxTest: Bad value, aborted\\.\n$");
    EXPECT_EXIT(ExitWithMessage("PxTest", "Two.", 2), testing::ExitedWithCode(2), "Two");
}

// Creates a new file with these bytes and returns its path, or an empty string on failure, which
// the caller must check. The caller also removes the file.
std::string TempFile(const std::string &bytes)
{
    char path[] = "/tmp/px-frame-test-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    if (!bytes.empty() &&
        write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        path[0] = '\0';
    close(fd);
    return path;
}

std::string FileBytes(const std::string &path)
{
    std::string bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        // ch is an int because a byte of 0xff stored in a char could compare equal to EOF and end
        // the loop early.
        for (int ch; (ch = std::fgetc(f)) != EOF;)
            bytes += static_cast<char>(ch);
        std::fclose(f);
    }
    return bytes;
}

// The child opens an input and an output, provokes a read error and leaves through ExitOnGifError.
// The parent then looks at the file left behind. Status 9 marks a failed setup, so that it cannot
// pass for the expected status 1.
TEST(ToolFrameDeathTest, ExitOnGifErrorClosesWhatIsOpen)
{
    // A 1x1 GIF: screen with a two-colour map, one image, trailer.
    const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00"
                       "\x00\x00\x00\xff\xff\xff"
                       "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                       "\x02\x02\x44\x01\x00\x3b";
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end. The minus 1 drops the null that the literal adds.
    std::string input = TempFile(std::string(gif, sizeof gif - 1));
    std::string output = TempFile("");
    ASSERT_FALSE(input.empty());
    ASSERT_FALSE(output.empty());
    // The output is closed on the way out: its trailer is written.
    EXPECT_EXIT(
        {
            GifFile *in = DGifOpenFileName(input.c_str());
            GifFile *out = EGifOpenFileName(output.c_str(), 0);
            if (!in || !out || !EGifPutScreenDesc(out, 4, 4, 8, 0, in->ScreenMap))
                std::exit(9);
            GifByteType *block = nullptr;
            DGifGetCodeNext(in, &block); // before any image: fails
            ExitOnGifError(1, {nullptr, in, nullptr}, out);
        },
        testing::ExitedWithCode(1), "\nGIF error: ");
    std::string bytes = FileBytes(output);
    // Both files are removed before the ASSERT below, which would return from the test and leave
    // them behind. The bytes have been read by then.
    std::remove(input.c_str());
    std::remove(output.c_str());
    ASSERT_GE(bytes.size(), 14u);
    EXPECT_EQ(bytes.substr(0, 3), "GIF");
    // ';' is 0x3b, the trailer byte that ends a GIF file, so finding it last shows that the output
    // was closed and not just abandoned.
    EXPECT_EQ(bytes.back(), ';');
    // No handle at all: the message and the status given.
    EXPECT_EXIT(ExitOnGifError(1), testing::ExitedWithCode(1), "GIF error");
    // The system keeps only the low eight bits of an exit status, so -1 arrives as 255.
    EXPECT_EXIT(ExitOnGifError(-1), testing::ExitedWithCode(255), "GIF error");
}

TEST(ToolFrame, CloseOutputOnErrorGivesTheFirstCode)
{
    EXPECT_EQ(DGifOpenFileName("/nonexistent/px/frame.gif"), nullptr);
    int code = GifLastError();
    EXPECT_NE(code, 0);
    // With a null output there is nothing to close, and the code of the failed open must come
    // back. This also requires that reading it with GifLastError above did not reset it.
    EXPECT_EQ(CloseOutputOnError(nullptr), code);
}

} // namespace
