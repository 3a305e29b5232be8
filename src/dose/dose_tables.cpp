#include "dose/dose_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/data_files.h"
#include "core/protocol.h"
#include "core/spline.h"
#include "files/ascii_table.h"

namespace qv {

namespace {

// The tables hold numbers only; no character starts a comment in them.
constexpr char no_comment = 0;

void warn_on_stderr(const char* format, const std::string& path) {
    std::fprintf(stderr, format, path.c_str());
}

void beep_and_pause(ui_services& ui) {
    ui.beep(440, 200);
    ui.pause(500);
}

// What makes a table axis unusable for the lookups, or null when it is sound: a spline needs
// two knots, strictly ascending, and every number must be finite. `axis` is one-based with
// `count` elements; an energy axis needs two energies.
const char* axis_fault(const dvector& axis, int count, bool energies) {
    if (energies && count < 2) return "has only one energy row";
    for (int i = 1; i <= count; ++i)
        if (!std::isfinite(axis[i])) return "holds numbers that are not finite";
    for (int i = 2; i <= count; ++i)
        if (!(axis[i] > axis[i - 1]))
            return energies ? "has energies that are not in ascending order"
                            : "has angles that are not in ascending order";
    return nullptr;
}

bool all_finite(const dmatrix& m, int rows, int columns) {
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= columns; ++j)
            if (!std::isfinite(m[i][j])) return false;
    return true;
}

// The refusal of a table whose numbers cannot be interpolated: the loader's "cheese loaded",
// the structure line on the standard error stream, the reason, the beep and the pause.
void refuse_table(const char* loader, const std::string& path, const char* reason,
                  ui_services& ui) {
    write_protocolf("%s: cheese loaded", loader);
    warn_on_stderr("the file %s has no correct structure\n", path);
    write_protocolf(":-( %s: %s %s: no table", loader, path.c_str(), reason);
    beep_and_pause(ui);
}

// The value of a lookup, which is a coefficient: never negative.
double not_negative(double value) {
    return value > 0.0 ? value : 0.0;
}

} // namespace

std::unique_ptr<kerma_tab> new_kerma_tab(int n) {
    if (n <= 0) return nullptr;
    auto t = std::make_unique<kerma_tab>();
    t->energies = new_vector_inf(n);
    t->values = new_vector_inf(n);
    t->second_derivatives = new_vector_inf(n);
    if (!t->energies || !t->values || !t->second_derivatives) return nullptr;
    return t;
}

std::unique_ptr<ipol_tab> new_ipol_tab(int a, int b) {
    if (a <= 0 || b <= 0) return nullptr;
    auto t = std::make_unique<ipol_tab>();
    t->first_axis = new_vector_inf(a);
    t->second_axis = new_vector_inf(b);
    t->values = new_matrix(a, b);
    t->second_derivatives = new_matrix(a, b);
    if (!t->first_axis || !t->second_axis || !t->values || !t->second_derivatives) return nullptr;
    return t;
}

void free_kerma_tab(std::unique_ptr<kerma_tab>& table) {
    if (!table) {
        write_protocol("free_kerma_tab: no correct pointer");
        return;
    }
    table.reset();
}

void free_ipol_tab(std::unique_ptr<ipol_tab>& table) {
    if (!table) {
        write_protocol("free_ipol_tab: where's my pointer");
        return;
    }
    table.reset();
}

namespace {

// A table of one value per energy (two columns: energy in keV, value times `factor`), with its
// cubic spline; null after the loader's messages.
std::unique_ptr<kerma_tab> load_energy_table(const std::string& path, double factor,
                                             const char* loader, ui_services& ui) {
    matrix_ptr m = read_ascii_matrix(path.c_str(), no_comment);
    if (!m) {
        write_protocolf("%s: file not loaded!", loader);
        warn_on_stderr("file %s not loaded!\n", path);
        beep_and_pause(ui);
        return nullptr;
    }
    if (m->spalten != 2) {
        write_protocolf("%s: cheese loaded", loader);
        warn_on_stderr("the file %s has no correct structure\n", path);
        beep_and_pause(ui);
        return nullptr;
    }
    const int n = m->zeilen;
    auto t = new_kerma_tab(n);
    if (!t) {
        write_protocolf("%s: no mem", loader);
        return nullptr;
    }
    for (int i = 1; i <= n; ++i) {
        t->energies->vector[i] = m->matrix[i][1];
        t->values->vector[i] = m->matrix[i][2] * factor;
    }
    const auto& E = t->energies->vector;
    const auto& K = t->values->vector;
    const char* fault = axis_fault(E, n, true);
    if (!fault && !all_finite(m->matrix, n, 2)) fault = "holds numbers that are not finite";
    if (fault) {
        refuse_table(loader, path, fault, ui);
        return nullptr;
    }
    t->start_slope = (K[2] - K[1]) / (E[2] - E[1]);
    t->end_slope = (K[n] - K[n - 1]) / (E[n] - E[n - 1]);
    spline_setup(E, K, n, t->start_slope, t->end_slope, t->second_derivatives->vector);
    return t;
}

// The spline of a one-value table at E, clamped to its energies, never negative.
double energy_table_lookup(const kerma_tab& t, double energy_kev) {
    const int n = t.energies->count;
    const double E = std::clamp(energy_kev, t.energies->vector[1], t.energies->vector[n]);
    return not_negative(
        spline_eval(t.energies->vector, t.values->vector, t.second_derivatives->vector, n, E));
}

} // namespace

void kerma_tab_init(dose_tables& tables, const std::string& path, ui_services& ui) {
    tables.kerma.reset();
    tables.kerma = load_energy_table(path, 1e-12, "kerma_tab_init", ui);
}

void hstar_tab_init(dose_tables& tables, const std::string& path, ui_services& ui) {
    tables.hstar.reset();
    tables.hstar = load_energy_table(path, 1.0, "hstar_tab_init", ui);
}

std::unique_ptr<ipol_tab> load_ipol_tab(const std::string& path, ui_services& ui) {
    matrix_ptr m = read_ascii_matrix(path.c_str(), no_comment);
    if (!m) {
        write_protocol("load_ipol_tab: file not loaded!");
        warn_on_stderr("file %s not loaded!\n", path);
        beep_and_pause(ui);
        return nullptr;
    }
    if (m->spalten <= 2) {
        write_protocol("load_ipol_tab: cheese loaded");
        warn_on_stderr("the file %s has no correct structure\n", path);
        beep_and_pause(ui);
        return nullptr;
    }
    const int a = m->zeilen - 1, b = m->spalten - 2;
    auto t = new_ipol_tab(a, b);
    if (!t) {
        write_protocol("load_ipol_tab: no Mem");
        return nullptr;
    }
    for (int j = 1; j <= b; ++j) t->second_axis->vector[j] = m->matrix[1][j + 2];
    for (int i = 1; i <= a; ++i) {
        t->first_axis->vector[i] = m->matrix[i + 1][1];
        const double factor = m->matrix[i + 1][2];
        for (int j = 1; j <= b; ++j) t->values->matrix[i][j] = m->matrix[i + 1][j + 2] * factor;
    }
    const char* fault = axis_fault(t->first_axis->vector, a, true);
    if (!fault) fault = axis_fault(t->second_axis->vector, b, false);
    if (!fault && b < 2) fault = "has only one angle column";
    if (!fault && !all_finite(t->values->matrix, a, b)) fault = "holds numbers that are not finite";
    if (fault) {
        refuse_table("load_ipol_tab", path, fault, ui);
        return nullptr;
    }
    spline_rows(t->first_axis->vector, t->second_axis->vector, t->values->matrix, a, b,
                t->second_derivatives->matrix);
    return t;
}

void load_konvkoef_tables(dose_tables& tables, const std::string& path_007,
                          const std::string& path_10, ui_services& ui) {
    tables.depth_007.reset();
    tables.depth_10.reset();
    tables.depth_007 = load_ipol_tab(path_007, ui);
    tables.depth_10 = load_ipol_tab(path_10, ui);
}

void W_tab_init(dose_tables& tables, const std::string& path, ui_services& ui) {
    tables.angular.reset();
    matrix_ptr m = read_ascii_matrix(path.c_str(), no_comment);
    if (!m) {
        write_protocol("W_tab_init: file not loaded!");
        warn_on_stderr("file %s not loaded!\n", path);
        beep_and_pause(ui);
        return;
    }
    if (m->zeilen < 2 || m->spalten < 2) {
        write_protocol("W_tab_init: cheese loaded");
        warn_on_stderr("file %s has no correct structure\n", path);
        return;
    }
    const int a = m->spalten - 1, b = m->zeilen - 1;
    auto t = new_ipol_tab(a, b);
    if (!t) {
        write_protocol("W_tab_init: no Mem");
        return;
    }
    for (int j = 1; j <= a; ++j) t->first_axis->vector[j] = m->matrix[1][j + 1];
    for (int i = 1; i <= b; ++i) {
        t->second_axis->vector[i] = m->matrix[i + 1][1];
        for (int j = 1; j <= a; ++j) t->values->matrix[j][i] = m->matrix[i + 1][j + 1];
    }
    const char* fault = axis_fault(t->first_axis->vector, a, true);
    if (!fault) fault = axis_fault(t->second_axis->vector, b, false);
    if (!fault && !all_finite(t->values->matrix, a, b)) fault = "holds numbers that are not finite";
    if (fault) {
        refuse_table("W_tab_init", path, fault, ui);
        return;
    }
    if (b >= 2)
        spline_rows(t->first_axis->vector, t->second_axis->vector, t->values->matrix, a, b,
                    t->second_derivatives->matrix);
    tables.angular = std::move(t);
}

void free_dose_tables(dose_tables& tables) {
    tables.kerma.reset();
    tables.depth_007.reset();
    tables.depth_10.reset();
    tables.angular.reset();
    tables.hstar.reset();
}

std::string find_dose_table(const std::string& name) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(name, ec)) return name;
    return find_data_file("dose", name);
}

void load_dose_tables(dose_tables& tables, ui_services& ui) {
    auto locate = [](const char* name) {
        std::string path = find_dose_table(name);
        if (path.empty()) return std::string(name); // the loader reports the missing file
        if (path == name)
            write_protocolf(":-O reading dose table %s from the current directory", name);
        else
            write_protocolf(":-O reading dose table %s from %s", name, path.c_str());
        return path;
    };
    kerma_tab_init(tables, locate("kermaair.dat"), ui);
    const std::string p007 = locate("convc007.dat");
    const std::string p10 = locate("convc10.dat");
    load_konvkoef_tables(tables, p007, p10, ui);
    W_tab_init(tables, locate("angular.dat"), ui);
    // H*(10)/K_a is read only by the option hstar_table: found silently, so that the start-up
    // protocol stays as it was; a dose that asks for it without it is refused.
    const std::string hstar = find_dose_table(hstar_table_name);
    if (!hstar.empty()) {
        protocol_capture quiet;
        hstar_tab_init(tables, hstar, ui);
        quiet.discard();
    }
}

double kerma_lookup(const dose_tables& tables, double energy_kev) {
    if (!tables.kerma) {
        write_protocol("Kerma Tabelle nicht initialisiert!");
        return 0.0;
    }
    return energy_table_lookup(*tables.kerma, energy_kev);
}

double hstar_lookup(const dose_tables& tables, double energy_kev) {
    return tables.hstar ? energy_table_lookup(*tables.hstar, energy_kev) : 0.0;
}

double konvkoef(double energy_kev, double theta_deg, const ipol_tab* table) {
    if (!table) {
        write_protocol("konvkoef: this table is not initialized!");
        return 0.0;
    }
    const int a = table->first_axis->count, b = table->second_axis->count;
    const double E =
        std::clamp(energy_kev, table->first_axis->vector[1], table->first_axis->vector[a]);
    const double theta =
        std::clamp(theta_deg, table->second_axis->vector[1], table->second_axis->vector[b]);
    return not_negative(spline_2d(table->first_axis->vector, table->second_axis->vector,
                                  table->values->matrix, table->second_derivatives->matrix, a, b, E,
                                  theta));
}

energy_range lookup_energy_range(const kerma_tab& table) {
    return {table.energies->vector[1], table.energies->vector[table.energies->count]};
}

energy_range lookup_energy_range(const ipol_tab& table) {
    return {table.first_axis->vector[1], table.first_axis->vector[table.first_axis->count]};
}

} // namespace qv
