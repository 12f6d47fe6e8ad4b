/* Test fixture shared by every test program: a fresh stand-in platform for each test
 * (host model, kernel store, reader, repair library, faults, journal), the checking
 * level at 0 and every debug flag clear, and scratch folders on the real file system. */
#ifndef TESTS_PLATFORM_FIXTURE_H
#define TESTS_PLATFORM_FIXTURE_H

#include <gtest/gtest.h>
#include <string>

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

/* Resets the whole stand-in platform to a fresh host model. */
void reset_platform();

/* A new empty folder under the system's temporary folder (native path). */
std::string make_scratch_dir(const std::string& label);
/* The host-syntax spelling of a native path. */
std::string to_host(const std::string& native);
/* Writes a text file (native path). */
void write_file(const std::string& native_path, const std::string& text);
std::string read_file(const std::string& native_path);
bool file_exists(const std::string& native_path);

#endif
