// The detector description on any text: read or refused with a message, and a description that
// is read has positive sizes, thicknesses that are not negative, materials of the table and a
// resolution that is a number at every energy.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "respmat/detector_description.h"

namespace {
// A table of its own, so that the target needs no data directory.
const char* const table_text = "NaI(Tl) 3.667 NaI\nHPGe 5.323 Ge\nAl 2.699 Al\nMgO 3.58 MgO\n";
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    static const std::vector<material> table = *read_material_table(table_text, "materials.txt");
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto d = parse_detector_description(text, "fuzz.det", table);
    if (!d) return 0;
    fuzz::check(d->diameter_mm > 0.0 && d->length_mm > 0.0, "crystal size");
    fuzz::check(find_material(table, d->crystal.name) != nullptr, "crystal material");
    for (const auto& l : d->layers) {
        fuzz::check(l.front_mm >= 0.0 && l.side_mm >= 0.0, "layer thickness");
        fuzz::check(!l.stuff.elements.empty(), "layer material");
    }
    for (double kev : {0.5, 662.0, 1e4})
        fuzz::check(std::isfinite(d->fwhm_kev(kev)) && d->fwhm_kev(kev) >= 0.0, "resolution");
    return 0;
}
