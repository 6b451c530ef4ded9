// Tables of functions from libraries opened on first use, over the C and maths libraries.
#include <gtest/gtest.h>

#include <math.h>

#include <cstdio>
#include <cstring>

#include "platform/LazyLibrary.h"

namespace quorvix {
namespace {

// Each name passed to X becomes a member of the table that is called like the function itself, as
// the calls below show.
#define TEST_C_FUNCTIONS(X) X(snprintf) X(strlen)
struct TCLibrary {
    QUORVIX_LIBRARY_TABLE(TEST_C_FUNCTIONS)
};

// strlen is found in the C library and cosf only in the maths library, so this table opens only
// when both files are named.
#define TEST_TWO_LIBRARY_FUNCTIONS(X) X(strlen) X(cosf)
struct TTwoLibraries {
    QUORVIX_LIBRARY_TABLE(TEST_TWO_LIBRARY_FUNCTIONS)
};

TEST(LazyLibrary, CallsThroughTheTableIncludingVariadicFunctions) {
    // Library names are in the platform's file-name form, so this expects a system where the C
    // library is libc.so.6.
    const auto library = OpenLibraryTable<TCLibrary>({"libc.so.6"});
    ASSERT_NE(library, nullptr);
    char text[32];
    // The format yields "42-x-2.5", eight characters, so snprintf returns 8; the int, string and
    // double must all reach it intact through the table.
    EXPECT_EQ(library->snprintf(text, sizeof text, "%d-%s-%.1f", 42, "x", 2.5), 8);
    EXPECT_STREQ(text, "42-x-2.5");
    EXPECT_EQ(library->strlen(text), 8u);
}

TEST(LazyLibrary, LooksEachFunctionUpInEveryLibraryNamed) {
    const auto library = OpenLibraryTable<TTwoLibraries>({"libc.so.6", "libm.so.6"});
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->cosf(0.0f), 1.0f);
    EXPECT_EQ(library->strlen("abc"), 3u);
}

TEST(LazyLibrary, NoTableWhenALibraryOrAFunctionIsMissing) {
    EXPECT_EQ(OpenLibraryTable<TTwoLibraries>({"libc.so.6"}), nullptr);  // cosf is in libm only
    // A library that cannot be opened fails the whole table, whether it is named first or last,
    // even when the others hold every function.
    EXPECT_EQ(OpenLibraryTable<TTwoLibraries>({"libquorvix-absent.so.1", "libc.so.6", "libm.so.6"}), nullptr);
    EXPECT_EQ(OpenLibraryTable<TTwoLibraries>({"libc.so.6", "libm.so.6", "libquorvix-absent.so.1"}), nullptr);
}

} // namespace
} // namespace quorvix
