#include "unfold/mlem_background.h"

#include <cmath>

namespace qv {

bool background_in_model(const to_do_list& parameters) {
    return subtract_measured_background_option(parameters) &&
           unfold_method_option(parameters) == 1 && parameters.use_sand;
}

bool gross_from_net(const vector_inf& net, const vector_inf& beta, vector_ptr& gross,
                    vector_ptr& sigma) {
    const int n = net.count;
    gross = new_vector_inf(n);
    sigma = new_vector_inf(n);
    if (!gross || !sigma || beta.count != n) return false;
    for (int i = 1; i <= n; ++i) {
        const double g = net.vector[i] + beta.vector[i];
        gross->vector[i] = g > 0.0 ? g : 0.0;
        sigma->vector[i] = g > 0.0 ? std::sqrt(g) : 1.0;
    }
    return true;
}

} // namespace qv
