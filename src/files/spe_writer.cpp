#include "files/spe_writer.h"

#include <cmath>

#include "core/protocol.h"

namespace qv {

std::string spe_text(const std::vector<double>& counts, const spectrum_metadata& m) {
    std::string t;
    auto line = [&](const std::string& s) { t += s + "\r\n"; };
    line("$SPEC_ID:");
    line(m.title.empty() ? std::string("Quorvane spectrum") : m.title);
    if (!m.start_time.empty()) {
        line("$DATE_MEA:");
        line(m.start_time);
    }
    if (m.live_time || m.real_time) {
        line("$MEAS_TIM:");
        line(format_text("%.10g %.10g", m.live_time.value_or(0.0), m.real_time.value_or(0.0)));
    }
    line("$DATA:");
    line(format_text("0 %zu", counts.empty() ? std::size_t(0) : counts.size() - 1));
    std::string row;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double c = counts[i];
        row += c == std::floor(c) && std::fabs(c) < 1e15 ? format_text("%8.0f", c)
                                                         : format_text(" %.10g", c);
        if (i % 8 == 7 || i + 1 == counts.size()) {
            line(row);
            row.clear();
        }
    }
    if (m.calibration.size() >= 2) {
        line("$ENER_FIT:");
        line(format_text("%.10g %.10g", m.calibration[0], m.calibration[1]));
        line("$MCA_CAL:");
        line(std::to_string(m.calibration.size()));
        std::string c;
        for (double v : m.calibration) c += format_text("%.10g ", v);
        line(c + "keV");
    }
    return t;
}

} // namespace qv
