// Operands that are not regular files: a FIFO without a writer, a device that never ends, a
// directory. Every loader refuses them at once with its open-failure message.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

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
    };
    for (const auto& r : rows) {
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

} // namespace
} // namespace qv
