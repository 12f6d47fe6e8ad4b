/* The directory listing: byte order, the printed lines, statuses of the host's
 * directory service, and what a failure leaves behind. */
#include <gmock/gmock.h>
#include "library_fixture.h"
#include "sim/quennic_sim.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Writes files into a scratch folder, lists it through VELMOR_find_files_in_directory and checks
// the names, the printed lines, the errors and the memory left in use. The simulator sets the
// order in which entries are delivered and can replace the status of a chosen read, which is how
// the failures are made. A successful list belongs to the caller, so tests that get names copy
// them out with names() and then free them with release(). Printed output is captured around most
// calls, since the listing writes to standard output.
class ReadDirTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        folder = make_scratch_dir("listing");
        host_folder = to_host(folder);
    }

    // Copies the texts, so the result stays valid after the list is released.
    std::vector<std::string> names(const VELMOR_internal_list_s& list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list.n_files; ++i)
            out.push_back(list.files[i]);
        return out;
    }

    // Frees the names before the array that holds their pointers. The count and the pointer in the
    // list are not reset, so the list must not be used afterwards.
    void release(VELMOR_internal_list_s* list)
    {
        for (int i = 0; i < list->n_files; ++i)
            SM_free(list->files[i]);
        SM_free(list->files);
    }

    std::string folder;
    // The same folder in the host's spelling, for the library; folder is the native path used to
    // write files. The library takes a char pointer that is not const, hence &host_folder[0] in
    // the calls.
    std::string host_folder;
};

TEST_F(ReadDirTest, NamesComeBackInByteOrderAndArePrinted)
{
    // The directory delivers the names in descending order, so the ascending result has to come
    // from the library's own sort.
    qsim::set_directory_order(qsim::DirectoryOrder::descending);
    for (const char* name : {"a9.prt", "B.prt", "a10.prt"})
        write_file(folder + "/" + name, "x");
    VELMOR_internal_list_s list = {};
    testing::internal::CaptureStdout();
    VELMOR_find_files_in_directory(&host_folder[0], &list);
    std::string out = testing::internal::GetCapturedStdout();
    // Capitals sort before small letters, and a10 comes before a9 because '1' is less than '9';
    // numbers are not compared by value.
    EXPECT_THAT(names(list), ElementsAre("B.prt", "a10.prt", "a9.prt"));
    EXPECT_EQ(out, "filename_compare: B.prt \nfilename_compare: a10.prt \nfilename_compare: a9.prt \n");
    long long in_use = qsim::bytes_in_use();
    release(&list);
    EXPECT_LT(qsim::bytes_in_use(), in_use) << "the array and the names are the caller's";
    EXPECT_EQ(qsim::open_directory_count(), 0);
}

TEST_F(ReadDirTest, EmptyDirectoryGivesNoArrayAndPrintsNothing)
{
    VELMOR_internal_list_s list = {5, reinterpret_cast<char**>(&list)}; // an earlier result, overwritten
    testing::internal::CaptureStdout();
    VELMOR_find_files_in_directory(&host_folder[0], &list);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The old count of 5 must go too, or a caller releasing the list would walk five names that do
    // not exist.
    EXPECT_EQ(list.n_files, 0);
    EXPECT_EQ(list.files, nullptr);
}

TEST_F(ReadDirTest, StatusesOfTheReadCountOrFail)
{
    struct Case {
        int status;
        bool with_name;
        int shown; /* 0: the read counts as an entry */
    };
    // A failing status above 1020000 is shown as 1020000 minus the status: 1020001 gives -1 and
    // 1020188 gives -188. A negative one is shown unchanged. 1020189 counts as an entry although
    // its neighbour 1020188 fails.
    const Case cases[] = {{1, true, 0}, {3, true, 0}, {1020189, true, 0}, {1020001, false, -1},
                          {1020188, true, -188}, {-7, false, -7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Each case starts on a fresh platform, so the file is written and the status injected
        // after this.
        reset_platform();
        write_file(folder + "/only.prt", "x");
        qsim::directory_inject_status(1, c.status, c.with_name);
        VELMOR_internal_list_s list = {};
        long long in_use = qsim::bytes_in_use();
        testing::internal::CaptureStdout();
        if (c.shown == 0) {
            VELMOR_find_files_in_directory(&host_folder[0], &list);
            testing::internal::GetCapturedStdout();
            EXPECT_THAT(names(list), ElementsAre("only.prt"));
            release(&list);
        } else {
            try {
                VELMOR_find_files_in_directory(&host_folder[0], &list);
                FAIL() << "no error raised";
            } catch (const Quennic::Error::Exception& error) {
                EXPECT_EQ(std::string(error.askMessage()), "Failed to read directory entry in directory '" + host_folder +
                                                               "' - status " + std::to_string(c.shown));
            }
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(list.n_files, 0);
            EXPECT_EQ(list.files, nullptr);
            // The baseline was taken before the call, so this covers the array as well as any
            // names.
            EXPECT_EQ(qsim::bytes_in_use(), in_use) << "nothing of a failed listing stays allocated";
            EXPECT_EQ(qsim::open_directory_count(), 0);
        }
    }
}

TEST_F(ReadDirTest, FailureAfterSomeEntriesReleasesThem)
{
    for (const char* name : {"a.prt", "b.prt", "c.prt"})
        write_file(folder + "/" + name, "x");
    // The third read fails when two names have already been collected, and these must be released
    // with the array.
    qsim::directory_inject_status(3, -2, true);
    VELMOR_internal_list_s list = {};
    long long in_use = qsim::bytes_in_use();
    EXPECT_THROW(VELMOR_find_files_in_directory(&host_folder[0], &list), Quennic::Error::Exception);
    EXPECT_EQ(list.files, nullptr);
    EXPECT_EQ(qsim::bytes_in_use(), in_use);
}

TEST_F(ReadDirTest, MissingDirectoryNamesItInTheError)
{
    std::string missing = host_folder + "\\nowhere";
    VELMOR_internal_list_s list = {};
    try {
        VELMOR_find_files_in_directory(&missing[0], &list);
        FAIL() << "no error raised";
    } catch (const Quennic::Error::Exception& error) {
        // The status number is left out of the comparison; the path and the wording before it are
        // checked.
        EXPECT_THAT(error.askMessage(), HasSubstr("Failed to open directory '" + missing + "' for cycle - status "));
    }
    try {
        // A null path is reported as an empty name through the same error.
        VELMOR_find_files_in_directory(nullptr, &list);
        FAIL() << "no error raised";
    } catch (const Quennic::Error::Exception& error) {
        EXPECT_THAT(error.askMessage(), HasSubstr("Failed to open directory '' for cycle"));
    }
}

TEST_F(ReadDirTest, EntryWithoutNameIsNotCounted)
{
    write_file(folder + "/named.prt", "x");
    // The first read succeeds but brings no name. It is skipped without ending the loop, and the
    // real file still follows.
    qsim::directory_inject_status(1, 0, false);
    VELMOR_internal_list_s list = {};
    testing::internal::CaptureStdout();
    VELMOR_find_files_in_directory(&host_folder[0], &list);
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(names(list), ElementsAre("named.prt"));
    release(&list);
}

} // namespace
