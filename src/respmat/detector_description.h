// The description of a detector the user has, read from a small text file of `key = value`
// lines (a '#' starts a comment; lengths in mm, energies in keV, the unit in the key's name), and
// the table of the materials it may name (data/detectors/materials.txt).
//
// The detector is a right circular cylinder of crystal along the z axis (or a cuboid, for the
// small semiconductors: width along x, height along y), its front face towards the source, inside
// coaxial layers of its own shape: an inactive front layer of the crystal's own material (the
// dead layer of a germanium crystal), a reflector on the front and the side, a housing on the
// side and an entrance window on the front. The back (light guide, photomultiplier, cryostat) is
// not modelled.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct material_element {
    int z = 0;
    double mass_fraction = 0.0;
};

struct material {
    std::string name;
    double density = 0.0; // g/cm^3
    std::vector<material_element> elements;
};

// The materials of a table file: one per line, "NAME DENSITY COMPOSITION" with the density in
// g/cm^3 and the composition a formula by atoms ("NaI", "Bi4Ge3O12", "Cd0.9Zn0.1Te"). None after
// a message naming the file's line.
std::optional<std::vector<material>> read_material_table(const std::string& text,
                                                         const std::string& file_name);
// The shipped table (data/detectors/materials.txt); none after a message.
std::optional<std::vector<material>> shipped_materials();
// A material by name, ignoring case and an activator in parentheses ("nai" finds "NaI(Tl)").
const material* find_material(const std::vector<material>& table, const std::string& name);
// Mass fractions from a formula by atoms; none when it names no element or an unknown one.
std::optional<std::vector<material_element>> parse_formula(const std::string& formula);

enum class irradiation_kind { parallel, angle, isotropic, point };

// One inactive layer around the crystal, from the inside out.
struct detector_layer {
    std::string what; // "dead layer", "reflector", "housing", "window"
    material stuff;
    double front_mm = 0.0;
    double side_mm = 0.0;
};

struct detector_description {
    std::string name;
    material crystal;
    bool cuboid = false;                // crystal_shape = cuboid
    double diameter_mm = 0.0;           // a cylinder's
    double width_mm = 0.0;              // a cuboid's, across the axis (x)
    double height_mm = 0.0;             // a cuboid's, across the axis (y)
    double length_mm = 0.0;             // along the axis
    std::vector<detector_layer> layers; // from the inside out
    irradiation_kind irradiation = irradiation_kind::parallel;
    double beam_angle_deg = 0.0;     // angle
    double source_distance_mm = 0.0; // point: from the front of the outermost layer
    // FWHM(E) = sqrt(a^2 + b^2 E + c^2 E^2), E and FWHM in keV.
    double resolution_a_kev = 0.0;
    double resolution_b_sqrtkev = 0.0;
    double resolution_c = 0.0;
    // The grid of the spectra: channels of kev_per_channel from 0 (0: the record's values).
    int channels = 0;
    double kev_per_channel = 0.0;
    long long histories = 0; // per column; 0: not given
    unsigned long long seed = 1;

    double fwhm_kev(double kev) const;
};

// Reads a description; none after a message that names the line and the key. Materials come
// from `table`.
std::optional<detector_description> parse_detector_description(const std::string& text,
                                                               const std::string& file_name,
                                                               const std::vector<material>& table);
// Reads the file at path with the shipped materials.
std::optional<detector_description> read_detector_description(const std::string& path);

// The refusal of a resolution that is not a positive number at every energy of [0, top_kev]
// (the centres of the grid's channels), naming the keys; none when it is usable.
std::optional<std::string> resolution_problem(const detector_description& d, double top_kev,
                                              double kev_per_channel);

const char* irradiation_name(irradiation_kind kind);

} // namespace qv
