// The parameters of "integrate all spectra", edited in the integrate dialog.
#pragma once

#include <string>

namespace qv {

struct integration_parameters {
    std::string file_mask = "*.asc";
    std::string data_file = "data.dat";
    std::string comment_file = "comment.txt";
    int first_channel = 1;
    int last_channel = 1024;
    int background_centre = 512;
    int background_width = 20;
    int subtract_background = 1;
};

} // namespace qv
