#include "respmat/photon_transport.h"

#include <algorithm>
#include <cmath>

#include "core/protocol.h"

namespace qv {

namespace {

constexpr double electron_kev = photon::electron_rest_kev;
using namespace transport_grid;
// How far a photon is moved past a boundary so that its region is decided by where it is.
constexpr double nudge_cm = 1e-9;

inline std::uint32_t mulhilo(std::uint32_t a, std::uint32_t b, std::uint32_t& hi) {
    const std::uint64_t p = std::uint64_t(a) * b;
    hi = std::uint32_t(p >> 32);
    return std::uint32_t(p);
}

// A distance along a ray into a cylinder [t_in, t_out]; false when the ray misses it.
bool cylinder_chord(double x, double y, double z, double u, double v, double w, double radius,
                    double front, double back, double& t_in, double& t_out) {
    double lo = -1e300, hi = 1e300;
    const double a = u * u + v * v;
    const double c = x * x + y * y - radius * radius;
    if (a < 1e-300) {
        if (c > 0.0) return false;
    } else {
        const double b = x * u + y * v;
        const double disc = b * b - a * c;
        if (disc < 0.0) return false;
        const double root = std::sqrt(disc);
        lo = (-b - root) / a;
        hi = (-b + root) / a;
    }
    if (w == 0.0) {
        if (z < front || z > back) return false;
    } else {
        double t1 = (front - z) / w, t2 = (back - z) / w;
        if (t1 > t2) std::swap(t1, t2);
        lo = std::max(lo, t1);
        hi = std::min(hi, t2);
    }
    t_in = lo;
    t_out = hi;
    return lo < hi;
}

// A distance along a ray into the box |x| <= hx, |y| <= hy, front <= z <= back [t_in, t_out];
// false when the ray misses it.
bool box_chord(double x, double y, double z, double u, double v, double w, double hx, double hy,
               double front, double back, double& t_in, double& t_out) {
    double lo = -1e300, hi = 1e300;
    const double pos[3] = {x, y, z}, dir[3] = {u, v, w};
    const double low[3] = {-hx, -hy, front}, high[3] = {hx, hy, back};
    for (int k = 0; k < 3; ++k) {
        if (dir[k] == 0.0) {
            if (pos[k] < low[k] || pos[k] > high[k]) return false;
            continue;
        }
        double t1 = (low[k] - pos[k]) / dir[k], t2 = (high[k] - pos[k]) / dir[k];
        if (t1 > t2) std::swap(t1, t2);
        lo = std::max(lo, t1);
        hi = std::min(hi, t2);
    }
    t_in = lo;
    t_out = hi;
    return lo < hi;
}

// Turns the direction (u, v, w) by the polar angle of cosine c and the azimuth phi.
void rotate(double& u, double& v, double& w, double c, double phi) {
    const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
    const double cp = std::cos(phi), sp = std::sin(phi);
    if (std::fabs(w) > 0.99999999) {
        u = s * cp;
        v = s * sp;
        w = w > 0.0 ? c : -c;
        return;
    }
    const double t = std::sqrt(1.0 - w * w);
    const double nu = u * c + s * (u * w * cp - v * sp) / t;
    const double nv = v * c + s * (v * w * cp + u * sp) / t;
    const double nw = w * c - s * t * cp;
    const double norm = 1.0 / std::sqrt(nu * nu + nv * nv + nw * nw);
    u = nu * norm;
    v = nv * norm;
    w = nw * norm;
}

void isotropic_direction(random_stream& rng, double& u, double& v, double& w) {
    w = 2.0 * rng.uniform() - 1.0;
    const double phi = 2.0 * M_PI * rng.uniform();
    const double s = std::sqrt(std::max(0.0, 1.0 - w * w));
    u = s * std::cos(phi);
    v = s * std::sin(phi);
}

} // namespace

random_stream::random_stream(std::uint64_t seed, std::uint64_t stream) {
    key_[0] = std::uint32_t(seed);
    key_[1] = std::uint32_t(seed >> 32);
    counter_[0] = 0;
    counter_[1] = 0;
    counter_[2] = std::uint32_t(stream);
    counter_[3] = std::uint32_t(stream >> 32);
}

void random_stream::refill() {
    std::uint32_t c[4] = {counter_[0], counter_[1], counter_[2], counter_[3]};
    std::uint32_t k0 = key_[0], k1 = key_[1];
    for (int round = 0; round < 10; ++round) {
        std::uint32_t hi0, hi1;
        const std::uint32_t lo0 = mulhilo(0xD2511F53u, c[0], hi0);
        const std::uint32_t lo1 = mulhilo(0xCD9E8D57u, c[2], hi1);
        c[0] = hi1 ^ c[1] ^ k0;
        c[1] = lo1;
        c[2] = hi0 ^ c[3] ^ k1;
        c[3] = lo0;
        k0 += 0x9E3779B9u;
        k1 += 0xBB67AE85u;
    }
    for (int i = 0; i < 4; ++i) out_[i] = c[i];
    used_ = 0;
    if (++counter_[0] == 0) ++counter_[1];
}

std::optional<photon_transport> photon_transport::make(const detector_description& d,
                                                       double top_kev) {
    if (!(top_kev > 0.0) || top_kev > photon::highest_kev) {
        write_protocolf(":-( detector response: the grid reaches %g keV; the cross sections end "
                        "at %g keV (channels, kev_per_channel)",
                        top_kev, photon::highest_kev);
        return std::nullopt;
    }
    photon_transport t;
    const int decades = int(std::ceil(std::log10(photon::highest_kev / photon::lowest_kev)));
    t.points_ = decades * points_per_decade + 1;
    t.log_low_ = std::log(photon::lowest_kev);
    t.per_log_ = points_per_decade / std::log(10.0);

    // The materials, the crystal first, each once.
    std::vector<const material*> stuff{&d.crystal};
    for (const auto& l : d.layers) stuff.push_back(&l.stuff);
    std::vector<int> index_of(stuff.size());
    std::vector<const material*> distinct;
    for (std::size_t k = 0; k < stuff.size(); ++k) {
        int found = -1;
        for (std::size_t m = 0; m < distinct.size(); ++m)
            if (distinct[m]->name == stuff[k]->name) found = int(m);
        if (found < 0) {
            found = int(distinct.size());
            distinct.push_back(stuff[k]);
        }
        index_of[k] = found;
    }

    for (const material* m : distinct) {
        material_table tab;
        const std::size_t n = m->elements.size();
        tab.z.resize(n);
        std::vector<double> atoms(n); // atoms per gram of each element
        double atoms_all = 0.0, electrons = 0.0;
        for (std::size_t e = 0; e < n; ++e) {
            tab.z[e] = m->elements[e].z;
            atoms[e] = m->elements[e].mass_fraction / photon::atomic_weight(tab.z[e]);
            atoms_all += atoms[e];
            electrons += atoms[e] * tab.z[e];
            tab.k_yield.push_back(photon::k_fluorescence_yield(tab.z[e]));
            tab.k_lines.push_back(photon::k_lines(tab.z[e]));
        }
        tab.photo_element.assign(n, std::vector<double>(std::size_t(t.points_)));
        tab.k_share.assign(n, std::vector<double>(std::size_t(t.points_)));
        for (int i = 0; i < t.points_; ++i) {
            const double kev = std::min(photon::highest_kev, std::exp(t.log_low_ + i / t.per_log_));
            double photo = 0.0, incoherent = 0.0, coherent = 0.0, pair = 0.0;
            std::vector<double> photo_of(n);
            for (std::size_t e = 0; e < n; ++e) {
                const auto c = photon::cross_sections(tab.z[e], kev);
                const double w = m->elements[e].mass_fraction;
                photo_of[e] = w * c.photo;
                photo += w * c.photo;
                incoherent += w * c.incoherent;
                coherent += w * c.coherent;
                pair += w * c.pair;
                tab.k_share[e][std::size_t(i)] = photon::k_shell_share(tab.z[e], kev);
            }
            const double total = photo + incoherent + coherent + pair;
            if (!(total > 0.0) || !std::isfinite(total)) {
                if (kev > top_kev) break;
                write_protocolf(":-( detector response: no cross sections of %s at %g keV",
                                m->name.c_str(), kev);
                return std::nullopt;
            }
            tab.mu.push_back(total * m->density);
            tab.photo.push_back(photo / total);
            tab.incoherent.push_back((photo + incoherent) / total);
            tab.coherent.push_back((photo + incoherent + coherent) / total);
            double sum = 0.0;
            for (std::size_t e = 0; e < n; ++e) {
                sum += photo_of[e];
                tab.photo_element[e][std::size_t(i)] = photo > 0.0 ? sum / photo : 1.0;
            }
        }
        // Grid points beyond the last usable one (above the grid's top) repeat it.
        while (tab.mu.size() < std::size_t(t.points_)) {
            tab.mu.push_back(tab.mu.back());
            tab.photo.push_back(tab.photo.back());
            tab.incoherent.push_back(tab.incoherent.back());
            tab.coherent.push_back(tab.coherent.back());
        }
        for (int i = 0; i < sf_points; ++i) {
            const double x = sf_low * std::pow(10.0, double(i) / sf_per_decade);
            double s = 0.0;
            for (std::size_t e = 0; e < n; ++e)
                s += atoms[e] * photon::incoherent_function(tab.z[e], x);
            tab.incoherent_function.push_back(std::min(1.0, s / electrons));
        }
        std::vector<double> f2(ff_points);
        for (int i = 0; i < ff_points; ++i) {
            const double x = ff_top * i / (ff_points - 1);
            double s = 0.0;
            for (std::size_t e = 0; e < n; ++e) {
                const double f = photon::form_factor(tab.z[e], x);
                s += atoms[e] * f * f;
            }
            f2[std::size_t(i)] = s / atoms_all;
        }
        tab.form_factor_integral.assign(ff_points, 0.0);
        const double dx = ff_top / (ff_points - 1);
        for (int i = 1; i < ff_points; ++i) {
            const double x0 = (i - 1) * dx, x1 = i * dx;
            tab.form_factor_integral[std::size_t(i)] =
                tab.form_factor_integral[std::size_t(i - 1)] +
                0.5 * (f2[std::size_t(i - 1)] + f2[std::size_t(i)]) * (x1 * x1 - x0 * x0);
        }
        t.materials_.push_back(std::move(tab));
    }

    // The cylinders, from the active crystal outwards, in cm; the crystal's front face at z = 0
    // (a dead layer moves the active crystal's front back), its back at z = length.
    // A cuboid's layers are boxes whose sides are the layer's thickness further out.
    const double mm = 0.1;
    t.back_ = d.length_mm * mm;
    t.box_ = d.cuboid;
    double radius = d.diameter_mm / 2.0 * mm;
    double hx = d.width_mm / 2.0 * mm, hy = d.height_mm / 2.0 * mm;
    double front = 0.0;
    std::size_t layer = 0;
    double active_front = 0.0;
    if (!d.layers.empty() && d.layers[0].what == "dead layer") {
        active_front = d.layers[0].front_mm * mm;
        layer = 1;
    }
    t.cylinders_.push_back({radius, active_front, index_of[0], hx, hy});
    if (layer == 1) t.cylinders_.push_back({radius, 0.0, index_of[1], hx, hy});
    for (; layer < d.layers.size(); ++layer) {
        const double side = d.layers[layer].side_mm * mm;
        radius += side;
        hx += side;
        hy += side;
        front -= d.layers[layer].front_mm * mm;
        t.cylinders_.push_back({radius, front, index_of[layer + 1], hx, hy});
    }

    photon_source s;
    s.kind = d.irradiation;
    s.angle_deg = d.beam_angle_deg;
    s.distance_cm = d.source_distance_mm * mm;
    t.source_ = s;
    return t;
}

void photon_transport::locate(double kev, int& i, double& f) const {
    const double t = (std::log(std::max(kev, photon::lowest_kev)) - log_low_) * per_log_;
    i = std::min(int(t), points_ - 2);
    f = std::min(1.0, t - i);
}

double photon_transport::crystal_mu(double kev) const {
    int i;
    double f;
    locate(kev, i, f);
    const auto& mu = materials_[std::size_t(cylinders_[0].material)].mu;
    return mu[std::size_t(i)] + f * (mu[std::size_t(i + 1)] - mu[std::size_t(i)]);
}

bool photon_transport::chord(const cylinder& c, double x, double y, double z, double u, double v,
                             double w, double& t_in, double& t_out) const {
    return box_ ? box_chord(x, y, z, u, v, w, c.hx, c.hy, c.front, back_, t_in, t_out)
                : cylinder_chord(x, y, z, u, v, w, c.radius, c.front, back_, t_in, t_out);
}

bool photon_transport::inside(const cylinder& c, double x, double y, double z) const {
    if (z < c.front || z > back_) return false;
    return box_ ? std::fabs(x) <= c.hx && std::fabs(y) <= c.hy
                : x * x + y * y <= c.radius * c.radius;
}

double photon_transport::outer_radius() const {
    const cylinder& outer = cylinders_.back();
    return box_ ? std::sqrt(outer.hx * outer.hx + outer.hy * outer.hy) : outer.radius;
}

double photon_transport::source_area_cm2() const {
    const cylinder& outer = cylinders_.back();
    const double r = outer_radius();
    if (source_.pencil) return 1.0;
    switch (source_.kind) {
    case irradiation_kind::parallel:
        return box_ ? 4.0 * outer.hx * outer.hy : M_PI * r * r;
    case irradiation_kind::angle:
    case irradiation_kind::isotropic: {
        const double half = (back_ - outer.front) / 2.0;
        return M_PI * (r * r + half * half);
    }
    case irradiation_kind::point: {
        const double dist = source_.distance_cm;
        const double cos_a = dist / std::sqrt(dist * dist + r * r);
        return 2.0 * M_PI * dist * dist * (1.0 - cos_a);
    }
    }
    return 0.0;
}

void photon_transport::sample_start(random_stream& rng, photon_state& p, bool& hits) const {
    const cylinder& outer = cylinders_.back();
    double x = 0.0, y = 0.0, z = outer.front - 1.0, u = 0.0, v = 0.0, w = 1.0;
    auto on_disc = [&](double r, double& a, double& b) {
        const double rr = r * std::sqrt(rng.uniform());
        const double phi = 2.0 * M_PI * rng.uniform();
        a = rr * std::cos(phi);
        b = rr * std::sin(phi);
    };
    if (source_.pencil) {
        // x = y = 0, along the axis.
    } else if (source_.kind == irradiation_kind::parallel) {
        if (box_) {
            x = outer.hx * (2.0 * rng.uniform() - 1.0);
            y = outer.hy * (2.0 * rng.uniform() - 1.0);
        } else {
            on_disc(outer.radius, x, y);
        }
    } else if (source_.kind == irradiation_kind::point) {
        // The cone around the front face's circumscribed circle; a photon that misses a
        // cuboid's face counts as one that did not enter.
        const double dist = source_.distance_cm;
        const double r = outer_radius();
        const double cos_a = dist / std::sqrt(dist * dist + r * r);
        w = 1.0 - rng.uniform() * (1.0 - cos_a);
        const double s = std::sqrt(std::max(0.0, 1.0 - w * w));
        const double phi = 2.0 * M_PI * rng.uniform();
        u = s * std::cos(phi);
        v = s * std::sin(phi);
        z = outer.front - dist;
    } else {
        if (source_.kind == irradiation_kind::angle) {
            const double a = source_.angle_deg * M_PI / 180.0;
            u = std::sin(a);
            v = 0.0;
            w = std::cos(a);
        } else {
            isotropic_direction(rng, u, v, w);
        }
        // A disc across the beam through the centre of the sphere around the detector.
        const double half = (back_ - outer.front) / 2.0;
        const double r = outer_radius();
        const double rb = std::sqrt(r * r + half * half);
        double a, b;
        on_disc(rb, a, b);
        // Two unit vectors across (u, v, w).
        double e1x, e1y, e1z;
        if (std::fabs(w) < 0.9) {
            e1x = v;
            e1y = -u;
            e1z = 0.0;
        } else {
            e1x = 0.0;
            e1y = w;
            e1z = -v;
        }
        const double n1 = 1.0 / std::sqrt(e1x * e1x + e1y * e1y + e1z * e1z);
        e1x *= n1;
        e1y *= n1;
        e1z *= n1;
        const double e2x = v * e1z - w * e1y, e2y = w * e1x - u * e1z, e2z = u * e1y - v * e1x;
        const double cz = outer.front + half;
        x = a * e1x + b * e2x - u * (rb + 1.0);
        y = a * e1y + b * e2y - v * (rb + 1.0);
        z = cz + a * e1z + b * e2z - w * (rb + 1.0);
    }
    double t_in, t_out;
    hits = chord(outer, x, y, z, u, v, w, t_in, t_out) && t_in > 0.0;
    if (!hits) return;
    const double t = t_in + nudge_cm;
    p = {x + t * u, y + t * v, z + t * w, u, v, w, 0.0, int(cylinders_.size()) - 1};
    // The region is where the point is (a layer of zero thickness on that face is passed).
    for (int k = 0; k < int(cylinders_.size()); ++k) {
        if (inside(cylinders_[std::size_t(k)], p.x, p.y, p.z)) {
            p.region = k;
            break;
        }
    }
}

double photon_transport::distance_to_boundary(const photon_state& p) const {
    const cylinder& c = cylinders_[std::size_t(p.region)];
    double t_in, t_out;
    double d = 0.0;
    if (chord(c, p.x, p.y, p.z, p.u, p.v, p.w, t_in, t_out)) d = std::max(0.0, t_out);
    if (p.region > 0) {
        const cylinder& inner = cylinders_[std::size_t(p.region - 1)];
        if (chord(inner, p.x, p.y, p.z, p.u, p.v, p.w, t_in, t_out) && t_in >= 0.0 && t_in < d)
            d = t_in;
    }
    return d;
}

double photon_transport::incoherent_function(const material_table& m, double x) const {
    if (x <= sf_low) return m.incoherent_function[0] * (x / sf_low);
    const double t = std::log10(x / sf_low) * sf_per_decade;
    if (t >= sf_points - 1) return m.incoherent_function.back();
    const int i = int(t);
    const double f = t - i;
    return m.incoherent_function[std::size_t(i)] +
           f * (m.incoherent_function[std::size_t(i + 1)] - m.incoherent_function[std::size_t(i)]);
}

// The scattered photon's cosine: Klein-Nishina sampled as the electromagnetic codes do, then
// kept with the probability S(x)/Z.
double photon_transport::sample_incoherent(const material_table& m, double kev,
                                           random_stream& rng) const {
    const double k = kev / electron_kev;
    const double eps0 = 1.0 / (1.0 + 2.0 * k);
    const double eps0sq = eps0 * eps0;
    const double alpha1 = -std::log(eps0);
    const double alpha2 = alpha1 + 0.5 * (1.0 - eps0sq);
    for (;;) {
        double eps, epssq, onecost, greject;
        do {
            if (alpha1 > alpha2 * rng.uniform()) {
                eps = std::exp(-alpha1 * rng.uniform());
                epssq = eps * eps;
            } else {
                epssq = eps0sq + (1.0 - eps0sq) * rng.uniform();
                eps = std::sqrt(epssq);
            }
            onecost = (1.0 - eps) / (eps * k);
            const double sint2 = onecost * (2.0 - onecost);
            greject = 1.0 - eps * sint2 / (1.0 + epssq);
        } while (greject < rng.uniform());
        const double x = kev / photon::hc_kev_angstrom * std::sqrt(std::max(0.0, onecost / 2.0));
        if (rng.uniform() <= incoherent_function(m, x)) return 1.0 - onecost;
    }
}

// The coherently scattered photon's cosine: x^2 sampled from F^2, then kept with the Thomson
// factor (1 + cos^2) / 2.
double photon_transport::sample_coherent(const material_table& m, double kev,
                                         random_stream& rng) const {
    const double xmax = kev / photon::hc_kev_angstrom;
    const double top = std::min(xmax, ff_top);
    const double dx = ff_top / (ff_points - 1);
    const auto& c = m.form_factor_integral;
    const double tt = top / dx;
    const int it = std::min(int(tt), ff_points - 2);
    const double ft = tt - it;
    const double ctop = c[std::size_t(it)] + ft * (c[std::size_t(it + 1)] - c[std::size_t(it)]);
    for (;;) {
        const double target = rng.uniform() * ctop;
        const auto pos = std::upper_bound(c.begin(), c.begin() + it + 2, target);
        const int k = std::max(1, int(pos - c.begin())) - 1;
        const double x0 = k * dx, x1 = (k + 1) * dx;
        const double span = c[std::size_t(k + 1)] - c[std::size_t(k)];
        const double share = span > 0.0 ? (target - c[std::size_t(k)]) / span : 0.0;
        const double x2 = std::min(x0 * x0 + share * (x1 * x1 - x0 * x0), top * top);
        const double cost = 1.0 - 2.0 * x2 / (xmax * xmax);
        if (2.0 * rng.uniform() <= 1.0 + cost * cost) return std::max(-1.0, cost);
    }
}

history_outcome photon_transport::run(double kev, random_stream& rng) const {
    history_outcome out;
    std::array<photon_state, 16> stack;
    int depth = 0;
    bool hits = false;
    sample_start(rng, stack[0], hits);
    if (!hits) return out;
    out.entered = true;
    stack[0].e = kev;
    depth = 1;
    bool primary = true;
    while (depth > 0) {
        photon_state p = stack[std::size_t(--depth)];
        int i = 0;
        double f = 0.0;
        locate(p.e, i, f);
        for (;;) {
            if (p.e < photon::lowest_kev) {
                if (p.region == 0) out.deposited_kev += p.e;
                break;
            }
            const material_table& m =
                materials_[std::size_t(cylinders_[std::size_t(p.region)].material)];
            const std::size_t a = std::size_t(i), b = a + 1;
            const double mu = m.mu[a] + f * (m.mu[b] - m.mu[a]);
            const double s = -std::log(rng.uniform()) / mu;
            const double d = distance_to_boundary(p);
            if (s >= d) {
                const double t = d + nudge_cm;
                p.x += t * p.u;
                p.y += t * p.v;
                p.z += t * p.w;
                // Where the photon now is: a region outwards or inwards, or out of the detector.
                int region = -1;
                for (int k = 0; k < int(cylinders_.size()); ++k)
                    if (inside(cylinders_[std::size_t(k)], p.x, p.y, p.z)) {
                        region = k;
                        break;
                    }
                if (region < 0) break;
                p.region = region;
                continue;
            }
            p.x += s * p.u;
            p.y += s * p.v;
            p.z += s * p.w;
            if (primary) out.interacted = true;
            const double r = rng.uniform();
            const double photo = m.photo[a] + f * (m.photo[b] - m.photo[a]);
            const double incoherent = m.incoherent[a] + f * (m.incoherent[b] - m.incoherent[a]);
            const double coherent = m.coherent[a] + f * (m.coherent[b] - m.coherent[a]);
            double local = 0.0;
            bool ends = false;
            if (r < photo) {
                // Photoabsorption: the element, then the K shell and its x-ray.
                const double re = rng.uniform();
                std::size_t e = 0;
                while (e + 1 < m.z.size() &&
                       re > m.photo_element[e][a] +
                                f * (m.photo_element[e][b] - m.photo_element[e][a]))
                    ++e;
                local = p.e;
                const double ks = m.k_share[e][a] + f * (m.k_share[e][b] - m.k_share[e][a]);
                if (ks > 0.0 && rng.uniform() < ks && rng.uniform() < m.k_yield[e] &&
                    !m.k_lines[e].empty() && depth < int(stack.size())) {
                    double rl = rng.uniform();
                    const auto& lines = m.k_lines[e];
                    std::size_t l = 0;
                    while (l + 1 < lines.size() && rl > lines[l].share) {
                        rl -= lines[l].share;
                        ++l;
                    }
                    if (lines[l].kev < p.e) {
                        photon_state x = p;
                        x.e = lines[l].kev;
                        isotropic_direction(rng, x.u, x.v, x.w);
                        stack[std::size_t(depth++)] = x;
                        local = p.e - x.e;
                    }
                }
                ends = true;
            } else if (r < incoherent) {
                const double cost = sample_incoherent(m, p.e, rng);
                const double scattered = p.e / (1.0 + p.e / electron_kev * (1.0 - cost));
                local = p.e - scattered;
                p.e = scattered;
                rotate(p.u, p.v, p.w, cost, 2.0 * M_PI * rng.uniform());
                locate(p.e, i, f);
            } else if (r < coherent) {
                const double cost = sample_coherent(m, p.e, rng);
                rotate(p.u, p.v, p.w, cost, 2.0 * M_PI * rng.uniform());
            } else {
                // Pair production: the pair's kinetic energy stays; the positron annihilates at
                // rest into two photons back to back.
                local = p.e - 2.0 * electron_kev;
                if (depth + 2 <= int(stack.size())) {
                    photon_state g = p;
                    g.e = electron_kev;
                    isotropic_direction(rng, g.u, g.v, g.w);
                    stack[std::size_t(depth++)] = g;
                    g.u = -g.u;
                    g.v = -g.v;
                    g.w = -g.w;
                    stack[std::size_t(depth++)] = g;
                } else {
                    local = p.e;
                }
                ends = true;
            }
            if (p.region == 0) out.deposited_kev += local;
            if (ends) break;
        }
        primary = false;
    }
    return out;
}

} // namespace qv
