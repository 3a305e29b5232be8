#include "dose/calc_dosis.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "core/protocol.h"

namespace qv {

namespace {

constexpr double pi = 3.1415926535; // the program's value, ten decimal places
constexpr double hx_factor = 1.141;

double radians(double degrees) {
    return degrees * 2.0 * pi / 360.0;
}

// What every channel's dose reads: the tables, the angles and the options in force.
struct dose_setup {
    const dose_tables& tables;
    const ipol_tab* table; // h(E, theta) of the depth
    double inner, outer, step;
    bool hstar;                      // H*(10)/K_a in place of h(E, 0) (classes 0 and 1)
    std::optional<double> direction; // class 2: the dose of one direction, degrees
    std::vector<double> sines;       // sin(theta) of the angles of the sums, inner to outer
    double norm = 0.0;               // the normaliser of the sums
};

// The coefficient of 0 degrees of classes 0 and 1.
double forward_coefficient(const dose_setup& s, double E) {
    return s.hstar ? hstar_lookup(s.tables, E) : konvkoef(E, 0.0, s.table);
}

// sum over theta = from, from + step, ... < to of c(theta) sin(theta) step, theta in degrees
// accumulated as a floating value (a left Riemann sum).
template <class C>
double angle_sum(double from, double to, double step, C&& c) {
    const double step_rad = radians(step);
    double sum = 0.0;
    for (double theta = from; theta < to; theta += step)
        sum += c(theta) * std::sin(radians(theta)) * step_rad;
    return sum;
}

// The sines of the angles of the sums and the normaliser (with W = 1 about 2, the integral of
// sin over the sphere), computed once per dose: every channel's sum reads the same angles, so
// the values and the sums are those of computing them per channel.
void prepare_angles(dose_setup& s) {
    for (double theta = s.inner; theta < s.outer; theta += s.step)
        s.sines.push_back(std::sin(radians(theta)));
    s.norm = angle_sum(0.0, 180.0, s.step, [](double) { return 1.0; });
}

// angle_sum over the angles of the sums, inner to outer, with their sines of prepare_angles.
template <class C>
double channel_angle_sum(const dose_setup& s, C&& c) {
    const double step_rad = radians(s.step);
    double sum = 0.0;
    std::size_t a = 0;
    for (double theta = s.inner; theta < s.outer; theta += s.step, ++a)
        sum += c(theta) * s.sines[a] * step_rad;
    return sum;
}

// Class 0: the share of H*(10) from the directions between the inner and the outer angle.
double dose_ambient(const dose_setup& s, double phi, double K, double E) {
    const double C0 = forward_coefficient(s, E);
    const double d = channel_angle_sum(s, [&](double) { return phi * K * C0; });
    return d / s.norm;
}

// Class 1: H'(10, 0 deg).
double dose_directional(const dose_setup& s, double phi, double K, double E) {
    return phi * K * forward_coefficient(s, E);
}

// Class 2: H_p(d) as the share of the sphere between the angles, or of one direction.
double dose_personal(const dose_setup& s, double phi, double K, double E) {
    if (s.direction) return phi * K * konvkoef(E, *s.direction, s.table);
    const double d =
        channel_angle_sum(s, [&](double theta) { return phi * K * konvkoef(E, theta, s.table); });
    return d / s.norm;
}

// Class 3: H_x.
double dose_exposure(double phi, double K) {
    return phi * K * hx_factor;
}

// Refuses a table that the class needs and that is not loaded, with the lookup's message once.
bool tables_present(const dosis_struct& D, const dose_setup& s) {
    if (!s.tables.kerma) {
        write_protocol("Kerma Tabelle nicht initialisiert!");
        write_protocol(":-( calc_dosis: no table for kermaair.dat loaded");
        return false;
    }
    const bool forward = D.dose_class == 0 || D.dose_class == 1;
    if (forward && s.hstar) {
        if (s.tables.hstar) return true;
        write_protocolf(":-( calc_dosis: no table for %s loaded", hstar_table_name);
        return false;
    }
    if (D.dose_class != 3 && !s.table) {
        write_protocol("konvkoef: this table is not initialized!");
        write_protocolf(":-( calc_dosis: no table for %s loaded",
                        D.dose_depth == 0 ? "convc007.dat" : "convc10.dat");
        return false;
    }
    return true;
}

// The angle range of the sums must hold an angle: an empty one would give a dose of 0 that
// looks like a result.
bool angle_range_holds(const dosis_struct& D, const dose_setup& s) {
    const bool sums = D.dose_class == 0 || (D.dose_class == 2 && !s.direction);
    const int inner = int(s.inner), outer = int(s.outer);
    if (sums && inner > outer) {
        write_protocolf(":-( calc_dosis: inner angle %d degrees lies above outer angle %d degrees",
                        inner, outer);
        return false;
    }
    if (sums && inner == outer) {
        write_protocolf(":-( calc_dosis: the angles %d to %d degrees hold no angle: no dose", inner,
                        outer);
        return false;
    }
    return true;
}

// The angles that class 2 reads must lie on the table's angle axis.
bool angles_on_table(const dosis_struct& D, const dose_setup& s) {
    const int inner = int(s.inner), outer = int(s.outer);
    if (D.dose_class != 2) return true;
    // Class 2 reads h(E, theta) over the angle range (or at its one direction); the table is
    // never extrapolated, so an angle that leaves its angle axis is refused.
    const auto& angles = *s.table->second_axis;
    const double first = angles.vector[1], last = angles.vector[angles.count];
    if (s.direction) {
        if (*s.direction >= first && *s.direction <= last) return true;
        write_protocolf(":-( calc_dosis: direction %g degrees lies outside the table (%g to %g "
                        "degrees)",
                        *s.direction, first, last);
        return false;
    }
    if (inner < first || outer > last) {
        write_protocolf(":-( calc_dosis: angles %d to %d degrees lie outside the table "
                        "(%g to %g degrees)",
                        inner, outer, first, last);
        return false;
    }
    return true;
}

// The energies that all tables the class reads cover; outside, the lookups give end values.
energy_range covered_energies(const dosis_struct& D, const dose_setup& s) {
    energy_range covered = lookup_energy_range(*s.tables.kerma);
    auto narrow = [&covered](energy_range r) {
        covered.low = std::max(covered.low, r.low);
        covered.high = std::min(covered.high, r.high);
    };
    const bool forward = D.dose_class == 0 || D.dose_class == 1;
    if (forward && s.hstar)
        narrow(lookup_energy_range(*s.tables.hstar));
    else if (D.dose_class != 3)
        narrow(lookup_energy_range(*s.table));
    return covered;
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
    dose_setup s{tables,
                 table,
                 double(parameters.inner_azimuth),
                 double(parameters.outer_azimuth),
                 double(parameters.azimuth_step),
                 hstar_table_option(parameters),
                 std::nullopt,
                 {},
                 0.0};
    if (D->dose_class == 2)
        if (const std::optional<int> alpha = dose_direction_option(parameters))
            s.direction = *alpha;
    const bool angle_sums = D->dose_class == 0 || (D->dose_class == 2 && !s.direction);
    if (angle_sums && !(s.step > 0.0)) {
        // The angle sums would never end.
        write_protocol("calc_dosis: angle step must be at least 1 degree!");
        return nullptr;
    }
    if (!angle_range_holds(*D, s) || !tables_present(*D, s) || !angles_on_table(*D, s))
        return nullptr;
    if (angle_sums) prepare_angles(s);
    const energy_range covered = covered_energies(*D, s);

    const SPECTRUM& fluence = *D->p_fluenz_sp;
    const auto& x = fluence.vect_x->vector;
    const auto& phi = fluence.vect_y->vector;
    const double k = D->kev_per_channel;
    const double width = (x[2] - x[1]) * k;
    auto energy = [&](int i) { return x[i] * k - width / 2.0; };

    int below = 0, above = 0;
    for (int i = 1; i <= fluence.channels; ++i) {
        const double E = energy(i);
        if (E < covered.low) ++below;
        if (E > covered.high) ++above;
    }
    // Every channel outside: the dose would be the tables' end values alone.
    if (below + above == fluence.channels) {
        write_protocolf(":-( calc_dosis: all %d channels (%g to %g keV) lie outside the energies "
                        "of the tables (%g to %g keV): no dose",
                        fluence.channels, energy(1), energy(fluence.channels), covered.low,
                        covered.high);
        return nullptr;
    }

    vector_inf& dose = *D->p_dosis_sp->vect_y;
    D->total_dose = 0.0;
    for (int i = 1; i <= fluence.channels; ++i) {
        const double E = energy(i);
        const double K = kerma_lookup(tables, E);
        double d = 0.0;
        switch (D->dose_class) {
        case 0:
            d = dose_ambient(s, phi[i], K, E);
            break;
        case 1:
            d = dose_directional(s, phi[i], K, E);
            break;
        case 2:
            d = dose_personal(s, phi[i], K, E);
            break;
        default:
            d = dose_exposure(phi[i], K);
            break;
        }
        dose[i] = d;
        D->total_dose += d;
    }
    if (s.hstar && D->dose_class <= 1)
        write_protocolf(":-O calc_dosis: H*(10)/K_a of ICRP 74 (%s) used in place of h(E, 0)",
                        hstar_table_name);
    if (below > 0 || above > 0)
        write_protocolf(":-O calc_dosis: %d channels below %g keV and %d above %g keV: end "
                        "values of the table used",
                        below, covered.low, above, covered.high);
    return D;
}

std::string dose_quantity_name(int dose_class, int dose_depth, const to_do_list& parameters) {
    if (dose_class == 3) return " H_x";
    const char* depth = dose_depth == 0 ? "0.07mm" : dose_depth == 1 ? "10mm" : nullptr;
    if (!depth) return {};
    switch (dose_class) {
    case 0:
        return format_text(" H\xC2\xB0(%s)", depth);
    case 1:
        return format_text(" H\xC2\xB0(%s, 0\xC2\xB0)", depth);
    case 2:
        if (const std::optional<int> alpha = dose_direction_option(parameters))
            return format_text(" H_p(%s, %d\xC2\xB0)", depth, *alpha);
        return format_text(" H_p(%s)", depth);
    default:
        return {};
    }
}

} // namespace qv
