// The main of every test program: the programs' own start-up, then the tests.
//
// The start-up leaves the user folder alone, so no test writes into the real
// HOME; a test of the folder texts sets a HOME of its own.
#include <gtest/gtest.h>

#include "fem/startup.h"

int main(int argc, char** argv) {
    startup::initialise(__TIME__, __DATE__, startup::user_folder::none);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
