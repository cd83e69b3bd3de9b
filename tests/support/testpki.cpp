/*
 * Makes a mkdtemp folder and runs the PKI script in it with /bin/sh; ready() holds only when the
 * script exits 0 within 30 s.
 */
#include "testpki.h"

#include "childprocess.h"

#include <filesystem>
#include <stdlib.h>

#ifndef MAKE_TEST_PKI
#define MAKE_TEST_PKI "make_test_pki.sh"
#endif

TestPki::TestPki()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "mivo-pki-XXXXXX").string();
    if (!mkdtemp(&pattern[0]))
        return;
    dir_ = pattern;
    ChildProcess make({"/bin/sh", MAKE_TEST_PKI, dir_});
    // Signal 0 sends nothing: this only waits for the script to end.
    ready_ = make.stopWith(0, 30000) == 0;
}

TestPki::~TestPki()
{
    if (dir_.empty())
        return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing inside the destructor.
    std::filesystem::remove_all(dir_, ignored);
}
