// SHA-256 digests against the published test vectors, a file's digest as its bytes', and the
// digest of a file an item came from.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "files/sha256.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(Sha256, PublishedVectorsFilesAndMatrices) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    test::temp_dir dir;
    const std::string bytes(200000, '\xF8'); // more than one read of the file
    dir.write("f.bin", bytes);
    EXPECT_EQ(sha256_of_file(dir.file("f.bin")), sha256_hex(bytes));
    EXPECT_FALSE(sha256_of_file(dir.file("missing")));

    // A matrix's digest covers its shape and every element.
    matrix_ptr a = new_matrix(2, 3), b = new_matrix(3, 2);
    ASSERT_TRUE(a && b);
    EXPECT_NE(sha256_of_matrix(*a), sha256_of_matrix(*b));
    const std::string before = sha256_of_matrix(*a);
    a->matrix[2][3] = -0.0;
    EXPECT_NE(sha256_of_matrix(*a), before); // bit for bit: -0 is not +0
}

// The digest of a file an item was read from is taken when a result asks for it, of the file as
// it was read: a file rewritten, replaced or removed since then has none, and a digest once
// taken stays.
TEST(Sha256, AnOriginsDigestIsOfTheFileAsItWasRead) {
    test::temp_dir dir;
    const std::string bytes = "12 34 56\n";
    struct {
        const char* name;
        std::function<void(const std::string&)> change;
        bool digest;
    } cases[] = {
        {"unchanged", [](const std::string&) {}, true},
        {"rewritten", [&](const std::string& f) { dir.write(f, "12 34 57 8\n"); }, false},
        {"replaced by another file of the same size",
         [&](const std::string& f) {
             dir.write("other", "99 34 56\n");
             ASSERT_EQ(std::rename(dir.file("other").c_str(), dir.file(f).c_str()), 0);
         },
         false},
        {"removed", [&](const std::string& f) { std::remove(dir.file(f).c_str()); }, false},
    };
    int k = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::to_string(++k) + ".asc";
        dir.write(name, bytes);
        const origin_handle origin = file_origin("target", dir.file(name), nullptr);
        c.change(name);
        EXPECT_EQ(origin->sha256(), c.digest ? sha256_hex(bytes) : std::string());
    }
    dir.write("kept.asc", bytes);
    const origin_handle kept = file_origin("target", dir.file("kept.asc"), nullptr);
    ASSERT_EQ(kept->sha256(), sha256_hex(bytes));
    dir.write("kept.asc", "something else\n");
    EXPECT_EQ(kept->sha256(), sha256_hex(bytes));
}

} // namespace
} // namespace qv
