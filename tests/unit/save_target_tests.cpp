/* What an import leaves at its target when the target is not a part file it may replace:
 * a device node, a FIFO, a directory (at the part's name or at its temporary name), a
 * folder nothing may be written into, a part file nothing may write, a name too long.
 * Each stays as it was, and the host log says why the part was not saved (the
 * command-line host echoes that log); no temporary file is left.  An existing regular
 * part file is replaced.  Device nodes and FIFOs are made in the scratch folder only. */
#include <gmock/gmock.h>
#include <filesystem>
#include <functional>
#include "library_fixture.h"
#include "sim/quennic_sim.h"
#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/* What is at a path, as a word the table can hold. */
std::string what_is_at(const std::string& native)
{
    std::error_code error;
    switch (std::filesystem::symlink_status(native, error).type()) {
    case std::filesystem::file_type::not_found: return "nothing";
    case std::filesystem::file_type::none: return error ? "nothing" : "other"; /* a name the system refuses */
    case std::filesystem::file_type::regular: return "file";
    case std::filesystem::file_type::directory: return "directory";
    case std::filesystem::file_type::character: return "character device";
    case std::filesystem::file_type::fifo: return "fifo";
    default: return "other";
    }
}

#if !defined(_WIN32)
/* Sets or clears the immutable flag, which root respects too (unlike permission bits). */
bool set_immutable(const std::string& native, bool on)
{
    int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}
#endif

class SaveTargetTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        folder = make_scratch_dir("save-target");
    }

    /* Imports the example part into target (a host path); true when it raised nothing. */
    bool import_into(const std::string& target)
    {
        std::string model = to_host(source_file("examples/bracket.prt"));
        const double csys[9] = {};
        const double origin[3] = {};
        int n_bodies = 0;
        unsigned int* bodies = nullptr;
        try {
            VELMOR_import(model.c_str(), target.c_str(), "", VELMOR_import_o_s{}, IP_ORIG, csys, origin, 1.0,
                          &n_bodies, &bodies);
        } catch (const Quennic::Error::Exception&) {
            return false;
        }
        SM_free(bodies);
        return true;
    }

    std::string folder;
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

TEST_F(SaveTargetTest, WhatIsNotAReplaceablePartFileStaysAndTheHostLogSaysWhy)
{
    struct Case {
        const char* label;
        std::string name;                                 /* the target in the scratch folder */
        std::function<bool(const std::string&)> prepare;  /* makes what is there; false: cannot here */
        const char* left;                                 /* what is at the target afterwards */
        const char* logged;                               /* in the host log; "" for a clean save */
        std::function<void(const std::string&)> clean_up;
    };
    const std::string old_text = "an earlier file\n";
    auto nothing = [](const std::string&) { return true; };
    auto no_clean_up = [](const std::string&) {};
    std::vector<Case> cases = {
        {"existing part file", "old.prt", [&](const std::string& p) { write_file(p, old_text); return true; },
         "file", "", no_clean_up},
        {"directory", "folder.prt",
         [&](const std::string& p) {
             std::filesystem::create_directories(p);
             write_file(p + "/inside.txt", old_text);
             return true;
         },
         "directory", "is a directory, not a part file the save may replace", no_clean_up},
        /* the save's temporary name is taken: the save refuses rather than write into it */
        {"directory at the temporary name", "busy.prt",
         [&](const std::string& p) {
             std::filesystem::create_directories(p + ".saving");
             write_file(p + ".saving/inside.txt", old_text);
             return true;
         },
         "nothing", ".saving is a directory, not a part file the save may replace", no_clean_up},
#if !defined(_WIN32)
        {"device node", "null.prt",
         [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "character device", "is a device, not a part file the save may replace", no_clean_up},
        {"FIFO", "fifo.prt", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, "fifo",
         "is a FIFO, not a part file the save may replace", no_clean_up},
        {"part file nothing may write", "fixed.prt",
         [&](const std::string& p) {
             write_file(p, old_text);
             return set_immutable(p, true);
         },
         "file", "is a file that cannot be written, not a part file the save may replace",
         [](const std::string& p) { set_immutable(p, false); }},
        {"folder nothing may be written into", "locked/part.prt",
         [&](const std::string& p) {
             std::filesystem::create_directories(std::filesystem::path(p).parent_path());
             return set_immutable(std::filesystem::path(p).parent_path().string(), true);
         },
         "nothing", "cannot write", [](const std::string& p) {
             set_immutable(std::filesystem::path(p).parent_path().string(), false);
         }},
#else
        /* a reserved name is the console in every folder: the host's naming rule refuses it */
        {"reserved device name", "CON.prt", nothing, "nothing", "no part 0", no_clean_up},
#endif
        /* the host refuses to make a part of that name, so there is none to save */
        {"name too long", std::string(300, 'n') + ".prt", nothing, "nothing", "no part 0", no_clean_up},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset_library();
        std::string native = (std::filesystem::path(folder) / c.name).string();
        if (!c.prepare(native)) {
            std::printf("%s: cannot be made here; case skipped\n", c.label);
            continue;
        }
        std::string at_temporary_name = what_is_at(native + ".saving");
        bool completed = import_into(to_host(native));
        std::string log = joined(qsim::log_lines());
        c.clean_up(native);
        /* The driver does not examine the save: the import completes either way. */
        EXPECT_TRUE(completed);
        EXPECT_EQ(what_is_at(native), c.left);
        EXPECT_EQ(what_is_at(native + ".saving"), at_temporary_name);
        if (*c.logged) {
            bool part_made = std::string(c.logged) != "no part 0";
            EXPECT_THAT(log, HasSubstr("PART_save: " + (part_made ? to_host(native) : "(no part)") + " not saved: "));
            EXPECT_THAT(log, HasSubstr(c.logged));
        } else {
            EXPECT_THAT(log, Not(HasSubstr("PART_save:")));
        }
        if (std::string(c.left) == "file" && !*c.logged) {
            EXPECT_THAT(read_file(native), HasSubstr("\"quennic part\""));
        } else if (std::string(c.left) == "file") {
            EXPECT_EQ(read_file(native), old_text);
        } else if (std::string(c.left) == "directory") {
            EXPECT_EQ(read_file(native + "/inside.txt"), old_text);
        }
        std::printf("%-36s left: %-17s host log: %s\n", c.label, c.left, *c.logged ? c.logged : "(no save failure)");
    }
}

} // namespace
