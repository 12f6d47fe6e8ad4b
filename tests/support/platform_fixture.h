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
/* The host model as canonical text, without the kernel's entity count (the kernel's
 * attribute definitions are session-wide and outlive any import). */
std::string host_model_dump();
/* Kernel entities alive, less the attribute definitions. */
long kernel_entities_besides_definitions();
/* A file of the source tree (e.g. "examples/gearbox.asm") as a native path of this target. */
std::string source_file(const std::string& relative);
/* Writes a model file into folder and returns its host path. */
std::string write_model(const std::string& folder, const std::string& name, const std::string& json);

#endif
