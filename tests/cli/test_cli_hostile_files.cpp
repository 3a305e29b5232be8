// Operands that are not regular files: a FIFO without a writer, a device that never ends, a
// directory. Every loader refuses them at once with its open-failure message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/privileges.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(CliHostileFiles, EveryLoaderRefusesWhatIsNotARegularFile) {
    test::temp_dir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ::mkdir(dir.file("folder").c_str(), 0700);
    struct row {
        const char* command;
        const char* message; // the command's message when its file cannot be opened
    } rows[] = {
        {"load-matrix", ":-( error in Filename"},   {"load-spectrum", ":-( problems with filename"},
        {"import-target", ":-(( error opening"},    {"import-origin", ":-( Where is my file?"},
        {"import-matrix", ":-( Where is my file?"}, {"import-inverse", ":-( Where is my file?"},
        {"load-par", ":-( Parameter not loaded!"},  {"generate", ":-( cannot read "},
        {"test-definition", ":-( cannot read "},
    };
    for (const char* operand : {"fifo", "/dev/zero", "folder"}) {
        for (const auto& r : rows) {
            std::string command = r.command;
            command.append(" ").append(operand);
            const auto result = test::run_cli(dir.path().string(), {"-c", command});
            EXPECT_NE(result.err.find(r.message), std::string::npos) << command << "\n"
                                                                     << result.err;
            if (std::string_view(r.command) != "load-par") {
                EXPECT_EQ(result.status, 1) << command;
            }
        }
    }
}

// Beyond the file size limit (ulimit -f) a write fails with EFBIG and the writer says so as it
// says a full disk, instead of the signal SIGXFSZ ending the program without a word. Each run
// starts from a shell whose SIGXFSZ is the default, as a user's is.
TEST(CliHostileFiles, WritersBeyondTheFileSizeLimitReportIt) {
    test::temp_dir dir;
    std::string target;
    for (int k = 1; k <= 32; ++k) target += std::to_string(1000 + k) + (k % 16 ? "," : "\r\n");
    dir.write("s.asc", target);
    std::filesystem::create_directory(dir.file("in"));
    dir.write("in/a.asc", target);
    const std::string setup =
        "set matrix_dimension=32 kev_per_channel=1310 inversion_method=1\ncdte\n"
        "set kev_per_channel=40 start_method=2 start_constant=1 use_sand=1 max_iterations=5\n"
        // The flat spectrum is no fold of the model: the result is kept, so that it is written.
        "set accept_poor_fit=1\n";
    struct row {
        const char* commands;
        const char* message; // the described line before the reason
    } rows[] = {
        {"save-matrix m.rsp", ":-(( Konnte Matrix nicht schreiben!"},
        {"save-par p.par", ":-( Parameter not saved!"},
        {"export-matrix m.asc", ":-(( problems during writing"},
        {"import-target s.asc\nunfold-one\nexport-output o.dat", ":-(( error structure!"},
        {"import-target s.asc\nsave-input s.spc", ":-(( error writing!"},
        {"set input_path=in summary=1\nunfold-all", ":-( cannot write summary.json"},
    };
    for (const auto& r : rows) {
        // The limit holds in the subshell only: the error stream goes through a pipe to a file
        // written without it, and the status (128 + 25 after SIGXFSZ) to one of two bytes.
        const std::string command = "cd " + test::shell_quote(dir.path().string()) +
                                    " && { (ulimit -f 1; exec " + test::shell_quote(QUORVANE_CLI) +
                                    " -c " + test::shell_quote(setup + r.commands) +
                                    " >/dev/null); echo $? >status.txt; } 2>&1 | cat >err.txt";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(dir.read("status.txt"), "1\n") << r.commands;
        const std::string err = dir.read("err.txt");
        const std::size_t at = err.find(r.message);
        ASSERT_NE(at, std::string::npos) << r.commands << "\n" << err;
        EXPECT_NE(err.find(std::strerror(EFBIG), at), std::string::npos) << r.commands << "\n"
                                                                         << err;
    }
    // The summaries are a pair: the CSV, small enough, is not written without its JSON.
    EXPECT_FALSE(std::filesystem::exists(dir.file("summary.csv")));
}

TEST(CliHostileFiles, ScriptThatNeverEndsIsRefused) {
    test::temp_dir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const char* script : {"/dev/zero", "fifo"}) {
        const auto r = test::run_cli(dir.path().string(), {script});
        EXPECT_EQ(r.status, 2) << script;
        EXPECT_NE(r.err.find("cannot read script"), std::string::npos) << r.err;
    }
    const auto par = test::run_cli(dir.path().string(), {"--par", "fifo", "-c", "info"});
    EXPECT_EQ(par.status, 2);
    EXPECT_NE(par.err.find("cannot read parameter file 'fifo'"), std::string::npos) << par.err;
    // An empty or short file is no record: a usage error that names it, nothing runs.
    dir.write("empty.par", "");
    dir.write("short.par", std::string(647, '\0'));
    for (const auto& [name, bytes] : {std::pair{"empty.par", "0"}, std::pair{"short.par", "647"}}) {
        const auto r =
            test::run_cli(dir.path().string(), {"--par", name, "-c", "save-par out.par"});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_NE(r.err.find(std::string("cannot read parameter file '") + name + "': " + bytes +
                             " of the 648 bytes of a parameter record"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("standard.par"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.par")) << name;
    }
    // A standard.par that is a FIFO is no parameter file: the start goes on with the defaults.
    ASSERT_EQ(::mkfifo(dir.file("standard.par").c_str(), 0600), 0);
    EXPECT_EQ(test::run_cli(dir.path().string(), {"-c", "info"}).status, 0);
    // Standard input has no size: it is read up to a bound and then refused.
    std::string command = "cd ";
    command += test::shell_quote(dir.path().string()) + " && " + test::shell_quote(QUORVANE_CLI) +
               " - </dev/zero 2>err.txt";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    EXPECT_NE(dir.read("err.txt").find("script on standard input longer than"), std::string::npos);
}

// A full disk (the file size limit of the shell): the writers say so, fail their command, and
// leave the old file or none, never a part of the new one.
TEST(CliHostileFiles, FullDiskFailsTheWritersAndKeepsTheOldFiles) {
    test::temp_dir dir;
    std::string spectrum;
    for (int i = 1; i <= 1024; ++i) spectrum += std::to_string(1000 + i) + (i < 1024 ? "," : "\n");
    dir.write("s.asc", spectrum);
    dir.write("old.dat", "old contents\n");
    dir.write("small.asc", "1,2,3,4\n"); // its CSV fits below the limit, its SVG does not
    struct row {
        const char* commands;
        const char* message;
        const char* file; // what it leaves: the old file, or nothing
        const char* kept;
    } rows[] = {
        {"import-target s.asc; export-input old.dat", ":-(( error structure!", "old.dat",
         "old contents\n"},
        {"import-target s.asc; show-input", ":-( cannot write plots/001.csv", "plots/001.csv",
         nullptr},
        // Both files of a plot or neither: the CSV that could be written stays unwritten.
        {"import-target small.asc; show-input", ":-( plot file plots/001.svg not written",
         "plots/001.csv", "old csv\n"},
    };
    for (const auto& r : rows) {
        if (r.kept && std::string_view(r.file).starts_with("plots/")) {
            std::filesystem::create_directory(dir.path() / "plots");
            dir.write("plots/001.csv", "old csv\n");
            dir.write("plots/001.svg", "old svg\n");
        }
        // Only the program runs under the limit: its standard error goes through a pipe to a
        // writer outside it, so the protocol itself never meets the full disk, whatever the
        // length of the paths it names. The pipeline's status is the program's.
        std::string command = "cd ";
        command += test::shell_quote(dir.path().string()) +
                   " && set -o pipefail && { ( trap '' XFSZ && ulimit -f 1 && exec " +
                   test::shell_quote(QUORVANE_CLI) + " --plots plots -c " +
                   test::shell_quote(r.commands) + " ) 2>&1 >/dev/null; } | cat >err.txt";
        const std::string shell = "bash -c " + test::shell_quote(command);
        const int raw = std::system(shell.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << r.commands;
        EXPECT_EQ(WEXITSTATUS(raw), 1) << r.commands;
        EXPECT_NE(dir.read("err.txt").find(r.message), std::string::npos) << dir.read("err.txt");
        if (r.kept)
            EXPECT_EQ(dir.read(r.file), r.kept) << r.commands;
        else
            EXPECT_FALSE(std::filesystem::exists(dir.path() / r.file)) << r.commands;
    }
    EXPECT_EQ(dir.read("plots/001.svg"), "old svg\n");
}

// Saves and exports onto a symbolic link replace the file it points to and keep the link.
TEST(CliHostileFiles, SavesAndExportsOntoALinkKeepTheLink) {
    test::temp_dir dir;
    namespace fs = std::filesystem;
    dir.write("s.asc", "1,2,3,4\n");
    fs::create_directory(dir.path() / "real");
    for (const char* name : {"p.par", "s.spc", "s.dat"}) {
        dir.write(std::string("real/") + name, "old");
        fs::create_symlink(fs::path("real") / name, dir.path() / name);
    }
    const auto r = test::run_cli(dir.path().string(),
                                 {"-c", "save-par p.par; import-target s.asc; save-input s.spc; "
                                        "export-input s.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"p.par", "s.spc", "s.dat"}) {
        EXPECT_TRUE(fs::is_symlink(dir.path() / name)) << name;
        EXPECT_NE(dir.read(std::string("real/") + name), "old") << name;
    }
    EXPECT_EQ(fs::file_size(dir.path() / "real/p.par"), 648u);
    EXPECT_EQ(dir.read("real/s.dat"),
              "1.0 1.000000e+00\n2.0 2.000000e+00\n3.0 3.000000e+00\n4.0 4.000000e+00\n");
}

// The outputs of a threaded batch get the mode of the umask the program was started with,
// however many threads create files at once; the parameter file saved after it too.
TEST(CliHostileFiles, BatchOutputsGetTheModeOfTheUmask) {
    test::temp_dir dir;
    namespace fs = std::filesystem;
    {
        std::ofstream m(dir.file("m.asc"));
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) m << (i == j ? "1 " : "0.1 ");
            m << "\n";
        }
    }
    fs::create_directory(dir.path() / "in");
    for (int k = 0; k < 400; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "in/s%03d.asc", k);
        dir.write(name, "10,11,12,13,14,15,16," + std::to_string(17 + k % 7) + "\n");
    }
    const std::string script =
        "import-matrix m.asc; set input_path=in output_path=out save_spectrum=1 fluence_only=1 "
        "start_method=2 use_sand=1 max_iterations=5; unfold-all; save-par out/p.par";
    for (int run = 0; run < 40; ++run) {
        const bool strict = run % 2;
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const std::string command = "cd " + test::shell_quote(dir.path().string()) + " && umask " +
                                    (strict ? "077" : "022") + " && exec " +
                                    test::shell_quote(QUORVANE_CLI) + " -c " +
                                    test::shell_quote(script) + " 2>/dev/null";
        const std::string shell = "bash -c " + test::shell_quote(command);
        ASSERT_EQ(std::system(shell.c_str()), 0) << "run " << run;
        const auto expected = strict ? fs::perms::owner_read | fs::perms::owner_write
                                     : fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read;
        int files = 0, wrong = 0;
        for (const auto& e : fs::directory_iterator(dir.path() / "out")) {
            ++files;
            wrong += (e.status().permissions() & fs::perms::all) != expected;
        }
        EXPECT_EQ(files, 401) << "run " << run;
        ASSERT_EQ(wrong, 0) << "run " << run << (strict ? ", umask 077" : ", umask 022");
    }
}

// A loop of symbolic links is refused with the system's words; the links stay as they were.
TEST(CliHostileFiles, ALoopOfLinksIsRefused) {
    test::temp_dir dir;
    namespace fs = std::filesystem;
    fs::create_symlink("lb", dir.path() / "la");
    fs::create_symlink("la", dir.path() / "lb");
    dir.write("s.asc", "1,2,3,4\n");
    for (const char* command : {"save-par la", "import-target s.asc; save-input la",
                                "import-target s.asc; export-input la"}) {
        const auto r = test::run_cli(dir.path().string(), {"-c", command});
        EXPECT_EQ(r.status, 1) << command << "\n" << r.err;
        EXPECT_NE(r.err.find("Too many levels of symbolic links"), std::string::npos)
            << command << "\n"
            << r.err;
        EXPECT_TRUE(fs::is_symlink(dir.path() / "la")) << command;
        EXPECT_TRUE(fs::is_symlink(dir.path() / "lb")) << command;
    }
}

// Write-protected files are not replaced: the parameter file and the plot files included. Root
// may write every file, so CI runs this test as an unprivileged user.
TEST(CliHostileFiles, ReadOnlyFilesAreNotReplaced) {
    if (test::may_write_protected_files()) GTEST_SKIP() << "this process may write every file";
    test::temp_dir dir;
    namespace fs = std::filesystem;
    dir.write("s.asc", "1,2,3,4\n");
    fs::create_directory(dir.path() / "plots");
    struct row {
        const char* commands;
        const char* file;
        const char* message;
    } rows[] = {
        {"save-par p.par", "p.par", ":-( Parameter not saved!"},
        {"import-target s.asc; show-input", "plots/001.csv", ":-( cannot write plots/001.csv"},
        {"import-target s.asc; show-input", "plots/001.svg",
         ":-( plot file plots/001.svg not written"},
    };
    for (const auto& r : rows) {
        fs::remove_all(dir.path() / "plots");
        fs::create_directory(dir.path() / "plots");
        dir.write(r.file, "keep");
        fs::permissions(dir.path() / r.file,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const auto result =
            test::run_cli(dir.path().string(), {"--plots", "plots", "-c", r.commands});
        EXPECT_EQ(result.status, 1) << r.commands << "\n" << result.err;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_EQ(dir.read(r.file), "keep") << r.file;
        // Both files of a plot or neither.
        if (std::string_view(r.file).starts_with("plots/")) {
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "plots"),
                                    fs::directory_iterator()),
                      1)
                << r.file;
        }
        fs::remove(dir.path() / r.file);
    }
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// A .rsp file of the described layout whose response matrix has 8 rows and 4 columns, as a
// program that wrote any 2-D array into the format would make it.
std::string rectangular_rsp() {
    std::string bytes;
    auto i32 = [&](std::int32_t v) {
        for (int k = 0; k < 4; ++k) bytes += char((std::uint32_t(v) >> (8 * k)) & 0xFF);
    };
    auto f64 = [&](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, 8);
        for (int k = 0; k < 8; ++k) bytes += char((b >> (8 * k)) & 0xFF);
    };
    i32(8);                     // dimension
    bytes += std::string(4, 0); // inversion method 0 and pad
    f64(0.32);                  // keV per channel
    i32(8);
    i32(4);
    i32(0);
    for (int k = 0; k < 32; ++k) f64(1.0);
    return bytes;
}

TEST(CliHostileFiles, AMatrixThatIsNotSquareGivesNoResult) {
    test::temp_dir dir;
    dir.write("m.rsp", rectangular_rsp());
    dir.write("s.asc", "10,11,12,13,14,15,16,17\r\n");
    std::filesystem::create_directory(dir.file("in"));
    for (int k = 0; k < 3; ++k) dir.write("in/s" + std::to_string(k) + ".asc", dir.read("s.asc"));
    // Refused where it is loaded: nothing of it enters the session.
    auto r = test::run_cli(dir.path().string(), {"-c", "load-matrix m.rsp\ninfo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(":-( matrix file: the response matrix has 8 rows and 4 columns: it is "
                         "not square"),
              std::string::npos)
        << r.err;
    // Unfolding, exporting and a batch: no result, each fails, every row of the summary failed.
    r = test::run_cli(dir.path().string(),
                      {"-c", "load-matrix m.rsp\nimport-target s.asc\nunfold-one\nexport-output "
                             "o.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.dat")));
    r = test::run_cli(dir.path().string(),
                      {"-c", "load-matrix m.rsp\nset input_path=in summary=1 save_spectrum=1\n"
                             "unfold-all"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("s0.DAT")));
}

} // namespace
} // namespace qv
