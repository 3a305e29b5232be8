// SHA-256 digests against the published test vectors, and a file's digest as its bytes'.
#include <gtest/gtest.h>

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

} // namespace
} // namespace qv
