// The atomic writer: the target holds the old file or the whole new one, never a mix, whatever
// happens to the writer; links stay links; nothing is left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "support/file_size_limit.h"
#include "support/protocol_lines.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Temporary files of the named kind.
int leftovers(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".quorvane-") != std::string::npos) ++n;
    return n;
}

bool save(const std::string& path, const std::string& bytes,
          atomic_file::mode m = atomic_file::mode::replace) {
    atomic_file f(path, m);
    return f.stream() && f.write(bytes.data(), bytes.size()) && f.commit();
}

TEST(AtomicFile, ReplacesAppendsAndKeepsTheOldFileOnFailure) {
    test::temp_dir dir;
    const std::string path = dir.file("a.txt");
    ASSERT_TRUE(save(path, "old\n"));
    ASSERT_TRUE(save(path, "more\n", atomic_file::mode::append));
    EXPECT_EQ(dir.read("a.txt"), "old\nmore\n");
    ASSERT_TRUE(save(dir.file("new.txt"), "first\n", atomic_file::mode::append));
    EXPECT_EQ(dir.read("new.txt"), "first\n");
    {
        atomic_file f(path);
        ASSERT_TRUE(f.write("half", 4));
        // never committed
    }
    EXPECT_EQ(dir.read("a.txt"), "old\nmore\n");
    {
        atomic_file f(path);
        f.fail();
        EXPECT_FALSE(f.commit());
    }
    EXPECT_EQ(dir.read("a.txt"), "old\nmore\n");
    {
        // A full disk: the data do not fit, the old file stays.
        test::file_size_limit full(4096);
        EXPECT_FALSE(save(path, std::string(100000, 'x')));
    }
    EXPECT_EQ(dir.read("a.txt"), "old\nmore\n");
    atomic_file missing_folder(dir.file("no/such/folder/x.txt"));
    EXPECT_EQ(missing_folder.stream(), nullptr);
    // What is not a regular file is not replaced by one.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& target :
         {dir.file("fifo"), dir.path().string(), std::string("/dev/null")}) {
        atomic_file f(target);
        EXPECT_EQ(f.stream(), nullptr) << target;
    }
    EXPECT_TRUE(fs::is_fifo(dir.path() / "fifo"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    fs::remove(dir.path() / "fifo");
    EXPECT_EQ(leftovers(dir.path()), 0);
}

TEST(AtomicFile, SymbolicLinksStayAndTheirFileIsReplaced) {
    test::temp_dir dir;
    fs::create_directory(dir.path() / "data");
    dir.write("data/real.txt", "old\n");
    fs::create_symlink("data/real.txt", dir.path() / "link.txt");          // relative
    fs::create_symlink(dir.path() / "link.txt", dir.path() / "link2.txt"); // link to a link
    ASSERT_TRUE(save(dir.file("link2.txt"), "new\n"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link2.txt"));
    EXPECT_EQ(dir.read("data/real.txt"), "new\n");
    ASSERT_TRUE(save(dir.file("link.txt"), "newer\n", atomic_file::mode::append));
    EXPECT_EQ(dir.read("data/real.txt"), "new\nnewer\n");
    EXPECT_EQ(leftovers(dir.path()) + leftovers(dir.path() / "data"), 0);
}

TEST(AtomicFile, KilledWriterLeavesTheOldFileOrTheNewOne) {
    test::temp_dir dir;
    const std::string path = dir.file("big.txt");
    // Two versions of a file of 1 MiB, told apart by every byte.
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    ASSERT_TRUE(save(path, a));
    std::mt19937 random(17);
    int kills = 0;
    for (int round = 0; round < 8; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int k = 0;; ++k) {
                atomic_file f(path);
                const std::string& text = k % 2 ? a : b;
                for (std::size_t at = 0; at < text.size(); at += 65536)
                    f.write(text.data() + at, 65536);
                f.commit();
            }
        }
        ::usleep(useconds_t(std::uniform_int_distribution<int>(1000, 20000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        kills += WIFSIGNALED(status);
        const std::string now = dir.read("big.txt");
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    EXPECT_EQ(kills, 8);
}

// Killed saves at random moments: the hidden name of a replacement lives only between two system
// calls, so a kill rarely finds it, but how rarely depends on the machine's load. That is a
// figure, not a pass or fail: tests/soak/attack.sh counts it over 30 kills of a 400 MB save. What
// a kill must never leave, a named copy of a file still being written, is tested here.
TEST(AtomicFile, WriterKilledBeforeItsCommitLeavesNothingBehind) {
    test::temp_dir dir;
    dir.write("a.txt", "old\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        atomic_file f(dir.file("a.txt"));
        const std::string half(1 << 20, 'n');
        f.write(half.data(), half.size());
        std::fflush(f.stream());
        (void)!::write(ready[1], "w", 1);
        for (;;) ::pause();
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(dir.read("a.txt"), "old\n");
    // The new file had no name yet: nothing is left in the folder but the old file.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

// A writer killed while it replaced a file leaves a temporary named after its target; the next
// successful write of that target removes those older than its new file, and only those.
TEST(AtomicFile, ATargetsStaleTemporariesGoWhenItIsWrittenAgain) {
    test::temp_dir dir;
    dir.write(".a.txt.quorvane-Ab3dE9", "left by a killed writer");
    dir.write(".a.txt.quorvane-zz", "not a temporary's name");
    dir.write(".b.txt.quorvane-Qw8rTy", "another target's");
    dir.write("a.txt.quorvane-Ab3dE9", "not hidden: a user's file");
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {".a.txt.quorvane-Ab3dE9", ".a.txt.quorvane-zz",
                             ".b.txt.quorvane-Qw8rTy", "a.txt.quorvane-Ab3dE9"})
        fs::last_write_time(dir.file(name), past);
    {
        // While a.txt is written its own temporary (when it has a name) has the target's name.
        struct named_only {
            named_only() { atomic_file::use_named_temporaries(true); }
            ~named_only() { atomic_file::use_named_temporaries(false); }
        } scope;
        atomic_file f(dir.file("a.txt"));
        ASSERT_NE(f.stream(), nullptr);
        int own = 0;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with(".a.txt.quorvane-")) ++own;
        EXPECT_EQ(own, 3);
        ASSERT_TRUE(f.write("new\n", 4) && f.commit());
    }
    EXPECT_EQ(dir.read("a.txt"), "new\n");
    EXPECT_FALSE(fs::exists(dir.file(".a.txt.quorvane-Ab3dE9")));
    EXPECT_TRUE(fs::exists(dir.file(".a.txt.quorvane-zz")));
    EXPECT_TRUE(fs::exists(dir.file(".b.txt.quorvane-Qw8rTy")));
    EXPECT_TRUE(fs::exists(dir.file("a.txt.quorvane-Ab3dE9")));
    // A temporary newer than the target's new file is not one the write made stale.
    dir.write(".b.txt.quorvane-N3werr", "newer");
    fs::last_write_time(dir.file(".b.txt.quorvane-N3werr"),
                        fs::file_time_type::clock::now() + std::chrono::hours(1));
    ASSERT_TRUE(save(dir.file("b.txt"), "b\n"));
    EXPECT_FALSE(fs::exists(dir.file(".b.txt.quorvane-Qw8rTy")));
}

// Where there is no O_TMPFILE the new file is a named temporary: the same promises hold, and a
// failed or abandoned file is removed.
TEST(AtomicFile, NamedTemporariesKeepTheSamePromises) {
    struct named_only {
        named_only() { atomic_file::use_named_temporaries(true); }
        ~named_only() { atomic_file::use_named_temporaries(false); }
    } scope;
    test::temp_dir dir;
    const std::string path = dir.file("a.txt");
    {
        // The way taken is the named one: the temporary is visible while the file is written.
        atomic_file f(path);
        ASSERT_NE(f.stream(), nullptr);
        EXPECT_EQ(leftovers(dir.path()), 1);
    }
    EXPECT_EQ(leftovers(dir.path()), 0);
    ASSERT_TRUE(save(path, "old\n"));
    ASSERT_TRUE(save(path, "more\n", atomic_file::mode::append));
    EXPECT_EQ(dir.read("a.txt"), "old\nmore\n");
    {
        atomic_file f(path);
        f.write("x", 1);
        f.fail();
        EXPECT_FALSE(f.commit());
    }
    {
        test::file_size_limit full(4096);
        EXPECT_FALSE(save(path, std::string(100000, 'x')));
    }
    EXPECT_EQ(dir.read("a.txt"), "old\nmore\n");
    EXPECT_EQ(leftovers(dir.path()), 0);
    // A new file gets 0666 less the umask (mkstemp's 0600 is not kept); a replaced one its mode.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(save(dir.file("new.txt"), "n"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(save(path, "new\n"));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.read("a.txt"), "new\n");
}

// Two files that belong together: both are prepared before either is committed, and a failure
// of the second leaves both old files.
TEST(AtomicFile, PreparedFilesAreReplacedTogether) {
    test::temp_dir dir;
    dir.write("a.csv", "old a");
    dir.write("a.svg", "old b");
    {
        atomic_file first(dir.file("a.csv")), second(dir.file("a.svg"));
        ASSERT_TRUE(first.write("new a", 5));
        ASSERT_TRUE(first.prepare());
        test::file_size_limit full(4096);
        const std::string big(100000, 'x');
        second.write(big.data(), big.size());
        EXPECT_FALSE(second.prepare());
        EXPECT_FALSE(second.commit());
    }
    EXPECT_EQ(dir.read("a.csv"), "old a");
    EXPECT_EQ(dir.read("a.svg"), "old b");
    EXPECT_EQ(leftovers(dir.path()), 0);
}

// A loop of symbolic links names no file: the save is refused in the system's words and the
// links stay links.
TEST(AtomicFile, ALoopOfLinksIsRefused) {
    test::temp_dir dir;
    fs::create_symlink("lb", dir.path() / "la");
    fs::create_symlink("la", dir.path() / "lb");
    test::captured_protocol log;
    {
        atomic_file f(dir.file("la"));
        EXPECT_EQ(f.stream(), nullptr);
        EXPECT_EQ(errno, ELOOP);
        EXPECT_FALSE(f.commit());
    }
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_TRUE(log.texts()[0].starts_with(":-(( ")) << log.texts()[0];
    EXPECT_TRUE(log.texts()[0].ends_with(": Too many levels of symbolic links")) << log.texts()[0];
    EXPECT_TRUE(fs::is_symlink(dir.path() / "la"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "lb"));
}

} // namespace
} // namespace qv
