#include "dose/calc_dosis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/protocol.h"

namespace qv {

namespace {

constexpr double pi = 3.1415926535; // the program's value, ten decimal places
constexpr double hx_factor = 1.141;

double radians(double degrees) {
    return degrees * 2.0 * pi / 360.0;
}

} // namespace

dosis_ptr new_dosis_struct(int n) {
    auto D = std::make_unique<dosis_struct>();
    D->p_fluenz_sp = new_spectrum(n);
    if (!D->p_fluenz_sp) {
        write_protocol("!!!new_dosis_struct: no Mem");
        return nullptr;
    }
    D->p_dosis_sp = new_spectrum(n);
    if (!D->p_dosis_sp) {
        write_protocol("!!!new_dosis_struct: no Mem!");
        return nullptr;
    }
    return D;
}

dosis_struct* calc_dosis(dosis_struct* D, const to_do_list& parameters, const dose_tables& tables) {
    if (!D) {
        write_protocol("calc_dosis: where is my pointer?");
        return nullptr;
    }
    if (!D->p_fluenz_sp || D->p_fluenz_sp->channels < 2) {
        write_protocol("calc_dosis: not able to calc smashed spectra");
        return nullptr;
    }
    if (D->dose_class > 3) {
        write_protocol("calc_dosis: thats no real dosis class!");
        return nullptr;
    }
    const ipol_tab* table = nullptr;
    if (D->dose_depth == 0)
        table = tables.depth_007.get();
    else if (D->dose_depth == 1)
        table = tables.depth_10.get();
    else {
        write_protocol("calc_dosis: no table for that depth");
        return nullptr;
    }
    const bool angle_sums = D->dose_class == 0 || D->dose_class == 2;
    const double step = parameters.azimuth_step;
    if (angle_sums && !(step > 0.0)) {
        // The angle sums would never end.
        write_protocol("calc_dosis: angle step must be at least 1 degree!");
        return nullptr;
    }
    const int inner_deg = parameters.inner_azimuth, outer_deg = parameters.outer_azimuth;
    if (angle_sums && inner_deg > outer_deg) {
        // An empty angle range would give a dose of 0 that looks like a result.
        write_protocolf(":-( calc_dosis: inner angle %d degrees lies above outer angle %d degrees",
                        inner_deg, outer_deg);
        return nullptr;
    }
    // A dose that cannot be computed for lack of a table is refused, once (the lookups would
    // say so for every channel and give 0).
    const bool needs_conversion = D->dose_class != 3;
    if (!tables.kerma) {
        write_protocol("Kerma Tabelle nicht initialisiert!");
        write_protocol(":-( calc_dosis: no table for kermaair.dat loaded");
        return nullptr;
    }
    if (needs_conversion && !table) {
        write_protocol("konvkoef: this table is not initialized!");
        write_protocolf(":-( calc_dosis: no table for %s loaded",
                        D->dose_depth == 0 ? "convc007.dat" : "convc10.dat");
        return nullptr;
    }
    // Class 2 reads h(E, theta) over the angle range; the table is never extrapolated, so a
    // range that leaves its angle axis is refused. (Class 0 reads only 0 degrees.)
    if (D->dose_class == 2) {
        const auto& angles = *table->second_axis;
        const double first = angles.vector[1], last = angles.vector[angles.count];
        if (inner_deg < first || outer_deg > last) {
            write_protocolf(":-( calc_dosis: angles %d to %d degrees lie outside the table "
                            "(%g to %g degrees)",
                            inner_deg, outer_deg, first, last);
            return nullptr;
        }
    }
    // The energies that all tables used cover; outside, the lookups give the end values.
    energy_range covered = lookup_energy_range(*tables.kerma);
    if (needs_conversion) {
        const energy_range conversion = lookup_energy_range(*table);
        covered.low = std::max(covered.low, conversion.low);
        covered.high = std::min(covered.high, conversion.high);
    }

    const SPECTRUM& fluence = *D->p_fluenz_sp;
    vector_inf& dose = *D->p_dosis_sp->vect_y;
    const auto& x = fluence.vect_x->vector;
    const auto& phi = fluence.vect_y->vector;
    const double k = D->kev_per_channel;
    const double width = (x[2] - x[1]) * k;
    const double step_rad = radians(step);
    const double inner = inner_deg, outer = outer_deg;

    // The angles of the integration are those of every channel: their sines and the norm are
    // computed once (the same values, so the same sums, as computing them per channel).
    std::vector<double> thetas, sines;
    double norm = 0.0; // with W = 1 about 2, the integral of sin over the sphere
    if (D->dose_class != 1 && D->dose_class != 3) {
        for (double theta = inner; theta < outer; theta += step) {
            thetas.push_back(theta);
            sines.push_back(std::sin(radians(theta)));
        }
        for (double theta = 0.0; theta < 180.0; theta += step)
            norm += 1.0 * std::sin(radians(theta)) * step_rad;
    }

    D->total_dose = 0.0;
    int below = 0, above = 0;
    for (int i = 1; i <= fluence.channels; ++i) {
        const double E = x[i] * k - width / 2.0;
        if (E < covered.low) ++below;
        if (E > covered.high) ++above;
        const double K = kerma_lookup(tables, E);
        const double C0 = needs_conversion ? konvkoef(E, 0.0, table) : 0.0;
        double d = 0.0;
        switch (D->dose_class) {
        case 1:
            d = phi[i] * K * C0;
            break;
        case 3:
            d = phi[i] * K * hx_factor;
            break;
        default: {
            for (std::size_t a = 0; a < thetas.size(); ++a) {
                const double c = D->dose_class == 0 ? C0 : konvkoef(E, thetas[a], table);
                d += phi[i] * K * c * sines[a] * step_rad;
            }
            d /= norm;
        }
        }
        dose[i] = d;
        D->total_dose += d;
    }
    if (below > 0 || above > 0)
        write_protocolf(":-O calc_dosis: %d channels below %g keV and %d above %g keV: end "
                        "values of the table used",
                        below, covered.low, above, covered.high);
    return D;
}

} // namespace qv
