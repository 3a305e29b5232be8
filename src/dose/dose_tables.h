// The four dose tables: air kerma per fluence K(E) ("kermaair.dat"), the conversion coefficients
// h(E, theta) for the depths 0.07 mm ("convc007.dat") and 10 mm ("convc10.dat"), and the angular
// response W(E, theta) of the detector shield ("angular.dat", loaded but not used: W = 1).
// Energies in keV, angles in degrees.
#pragma once

#include <memory>
#include <string>

#include "core/containers.h"
#include "model/ui_services.h"

namespace qv {

struct kerma_tab {
    vector_ptr energies;
    vector_ptr values; // Gy cm^2 (the file's pGy cm^2 times 1e-12)
    vector_ptr second_derivatives;
    double start_slope = 0.0;
    double end_slope = 0.0;
};

struct ipol_tab {
    vector_ptr first_axis;  // along the rows of the value matrix
    vector_ptr second_axis; // along its columns
    matrix_ptr values;
    matrix_ptr second_derivatives; // row-wise spline coefficients
};

struct dose_tables {
    std::unique_ptr<kerma_tab> kerma;
    std::unique_ptr<ipol_tab> depth_007; // H_p(0.07)
    std::unique_ptr<ipol_tab> depth_10;  // H_p(10), H*(10), H'(10)
    std::unique_ptr<ipol_tab> angular;
    // H*(10)/K_a of the ICRU sphere in Sv/Gy ("hstar10.dat", ICRP 74 Table A.21), read only
    // by the option hstar_table; none when the file is not there.
    std::unique_ptr<kerma_tab> hstar;
};

inline constexpr const char* hstar_table_name = "hstar10.dat";

std::unique_ptr<kerma_tab> new_kerma_tab(int n);
std::unique_ptr<ipol_tab> new_ipol_tab(int a, int b);
void free_kerma_tab(std::unique_ptr<kerma_tab>& table);
void free_ipol_tab(std::unique_ptr<ipol_tab>& table);

// Loading, with the messages, beeps and pauses of a missing or malformed file. A table whose
// numbers cannot be interpolated (one energy row, energies or angles not ascending, a number
// that is not finite, a conversion table of one angle) is refused like a malformed file, with
// the reason (":-( kerma_tab_init: PATH has only one energy row: no table"), and no table
// is loaded.
void kerma_tab_init(dose_tables& tables, const std::string& path, ui_services& ui);
std::unique_ptr<ipol_tab> load_ipol_tab(const std::string& path, ui_services& ui);
void load_konvkoef_tables(dose_tables& tables, const std::string& path_007,
                          const std::string& path_10, ui_services& ui);
void W_tab_init(dose_tables& tables, const std::string& path, ui_services& ui);
// H*(10)/K_a, two columns (keV, Sv/Gy), refused like kermaair.dat ("hstar_tab_init: ...").
void hstar_tab_init(dose_tables& tables, const std::string& path, ui_services& ui);
void free_dose_tables(dose_tables& tables);

// Where a dose table is read from: the file of that name in the current directory, otherwise
// dose/ of the program's data directories (find_data_file). Empty when none has the file.
std::string find_dose_table(const std::string& name);
// The start-up sequence: all four tables, each from where find_dose_table finds it, saying in
// the protocol which file was loaded from where; then, without a line, hstar10.dat if found.
void load_dose_tables(dose_tables& tables, ui_services& ui);

// The lookups never extrapolate: outside a table's energy range (and, for h, its angle range)
// they give the value at the nearest tabulated energy (angle), and a coefficient is never
// negative (a spline that dips below 0 between two knots gives 0). So every lookup is finite
// and at least 0.
//
// K(E) in Gy cm^2; 0.0 with "Kerma Tabelle nicht initialisiert!" when no table is loaded.
double kerma_lookup(const dose_tables& tables, double energy_kev);
// H*(10)/K_a(E) in Sv/Gy; 0.0 when the table is not loaded.
double hstar_lookup(const dose_tables& tables, double energy_kev);
// h(E, theta) from the given table; 0.0 with "konvkoef: this table is not initialized!".
double konvkoef(double energy_kev, double theta_deg, const ipol_tab* table);

// The first and the last tabulated energy of a table, in keV.
struct energy_range {
    double low, high;
};
energy_range lookup_energy_range(const kerma_tab& table);
energy_range lookup_energy_range(const ipol_tab& table);

} // namespace qv
