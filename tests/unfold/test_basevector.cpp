#include <gtest/gtest.h>

#include <vector>

#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "unfold/basevector.h"

namespace qv {
namespace {

std::vector<double> values(const vector_inf& v) {
    return {v.vector.data(), v.vector.data() + v.count};
}

struct basevector : ::testing::Test {
    workspace ws;
    test::scripted_ui ui;
    test::captured_protocol protocol;

    // A 3 x 4 response matrix: column k is k * (1, 10, 100).
    void set_response() {
        matrix_ptr R = new_matrix(3, 4);
        for (int k = 1; k <= 4; ++k)
            for (int i = 1; i <= 3; ++i) R->matrix[i][k] = k * (i == 1 ? 1 : i == 2 ? 10 : 100);
        ws.modify([&](workspace_items& it) { it.response_matrix = std::move(R); });
    }
    void set_input(int channels, double value) {
        spectrum_ptr s = new_spectrum(channels);
        for (int i = 1; i <= channels; ++i) s->vect_y->vector[i] = value;
        ws.set_input_spectrum(std::move(s));
    }
};

TEST_F(basevector, WithoutAResponseMatrixNothingHappens) {
    set_input(5, 1.0);
    const spectrum_handle before = ws.input_spectrum();
    EXPECT_FALSE(basevector_clear(ws));
    EXPECT_FALSE(basevector_add(ws, 1, ui));
    EXPECT_EQ(ws.input_spectrum(), before);
    EXPECT_TRUE(protocol.lines().empty());
    EXPECT_TRUE(ui.beeps.empty());
}

TEST_F(basevector, ClearMakesZeroChannelsOfTheRowCount) {
    set_response();
    set_input(7, 5.0);
    EXPECT_TRUE(basevector_clear(ws));
    const spectrum_handle s = ws.input_spectrum();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->channels, 3);
    EXPECT_EQ(values(*s->vect_x), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(values(*s->vect_y), (std::vector<double>{0, 0, 0}));
}

TEST_F(basevector, AddSumsColumnsStartingFromNothing) {
    set_response();
    EXPECT_TRUE(basevector_add(ws, 2, ui)); // no input spectrum yet: made as Clear makes it
    EXPECT_EQ(values(*ws.input_spectrum()->vect_y), (std::vector<double>{2, 20, 200}));
    const spectrum_handle first = ws.input_spectrum();
    EXPECT_TRUE(basevector_add(ws, 4, ui));
    EXPECT_EQ(values(*ws.input_spectrum()->vect_y), (std::vector<double>{6, 60, 600}));
    EXPECT_EQ(values(*ws.input_spectrum()->vect_x), (std::vector<double>{1, 2, 3}));
    // The spectrum handed out before stays as it was: items are replaced, not changed.
    EXPECT_EQ(values(*first->vect_y), (std::vector<double>{2, 20, 200}));
    EXPECT_TRUE(protocol.lines().empty());
}

TEST_F(basevector, AddToASpectrumOfAnotherSizeIsRefusedWithABeep) {
    set_response();
    set_input(5, 1.0);
    const spectrum_handle before = ws.input_spectrum();
    EXPECT_FALSE(basevector_add(ws, 1, ui));
    EXPECT_EQ(protocol.texts(), std::vector<std::string>{":-( clear matrix!"});
    EXPECT_EQ(ui.beeps, (std::vector<std::pair<int, int>>{{440, 50}}));
    EXPECT_EQ(ws.input_spectrum(), before);
}

TEST_F(basevector, AVectorNumberOutsideTheColumnsIsRefused) {
    set_response();
    for (int k : {0, 5, -3}) {
        protocol.clear();
        EXPECT_FALSE(basevector_add(ws, k, ui));
        EXPECT_EQ(protocol.texts(),
                  std::vector<std::string>{":-( vector number must be between 1 and 4"});
    }
    EXPECT_FALSE(ws.input_spectrum());
}

} // namespace
} // namespace qv
