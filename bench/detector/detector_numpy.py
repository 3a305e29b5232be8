#!/usr/bin/python3
"""The detector transport against a vectorised NumPy transport of the same physics: photons of
662 keV in a bare 3" x 3" NaI(Tl) crystal, a broad beam along its axis, on the tables that
bench_detector writes (the same cross sections, K lines, incoherent scattering function and form
factor). Both run in processes of their own on one core; the peer moves all live photons of a
batch one step at a time. Prints both rates, their ratio, and the peak and total efficiencies of
both (which agree within their statistics when the physics is the same).

usage: detector_numpy.py BENCH_DETECTOR [HISTORIES]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

ELECTRON = 510.99895
HC = 12.398419843


class Tables:
    def __init__(self, path):
        with open(path) as f:
            t = json.load(f)
        self.radius, self.length = t["radius_cm"], t["length_cm"]
        self.log_low, self.per_log = t["log_low"], t["per_log"]
        self.mu = np.array(t["mu"])
        self.photo = np.array(t["photo"])
        self.incoherent = np.array(t["incoherent"])
        self.coherent = np.array(t["coherent"])
        self.elements = t["elements"]
        for e in self.elements:
            for key in ("line_kev", "line_share", "photo_element", "k_share"):
                e[key] = np.array(e[key])
            e["line_cum"] = np.cumsum(e["line_share"])
        self.sf = np.array(t["incoherent_function"])
        self.sf_low, self.sf_per_decade = t["sf_low"], t["sf_per_decade"]
        self.ff = np.array(t["form_factor_integral"])
        self.ff_top = t["ff_top"]

    def locate(self, e):
        t = (np.log(np.maximum(e, 1.0)) - self.log_low) * self.per_log
        i = np.minimum(t.astype(np.int64), len(self.mu) - 2)
        return i, np.minimum(t - i, 1.0)

    @staticmethod
    def lerp(table, i, f):
        return table[i] + f * (table[i + 1] - table[i])

    def s_of_x(self, x):
        t = np.log10(np.maximum(x, 1e-300) / self.sf_low) * self.sf_per_decade
        i = np.clip(t.astype(np.int64), 0, len(self.sf) - 2)
        f = np.clip(t - i, 0.0, 1.0)
        v = self.sf[i] + f * (self.sf[i + 1] - self.sf[i])
        v = np.where(x <= self.sf_low, self.sf[0] * x / self.sf_low, v)
        return np.where(t >= len(self.sf) - 1, self.sf[-1], v)


def isotropic(rng, n):
    w = 2.0 * rng.random(n) - 1.0
    phi = 2.0 * np.pi * rng.random(n)
    s = np.sqrt(np.maximum(0.0, 1.0 - w * w))
    return s * np.cos(phi), s * np.sin(phi), w


def rotate(u, v, w, c, phi):
    s = np.sqrt(np.maximum(0.0, 1.0 - c * c))
    cp, sp = np.cos(phi), np.sin(phi)
    t = np.sqrt(np.maximum(1e-300, 1.0 - w * w))
    nu = u * c + s * (u * w * cp - v * sp) / t
    nv = v * c + s * (v * w * cp + u * sp) / t
    nw = w * c - s * t * cp
    polar = np.abs(w) > 0.99999999
    nu = np.where(polar, s * cp, nu)
    nv = np.where(polar, s * sp, nv)
    nw = np.where(polar, np.sign(w) * c, nw)
    norm = 1.0 / np.sqrt(nu * nu + nv * nv + nw * nw)
    return nu * norm, nv * norm, nw * norm


def incoherent_cosines(tab, rng, e):
    """Klein-Nishina, kept with S(x)/Z, for every energy of e."""
    out = np.empty_like(e)
    todo = np.arange(len(e))
    while len(todo):
        k = e[todo] / ELECTRON
        eps0 = 1.0 / (1.0 + 2.0 * k)
        eps0sq = eps0 * eps0
        a1 = -np.log(eps0)
        a2 = a1 + 0.5 * (1.0 - eps0sq)
        first = a1 > a2 * rng.random(len(todo))
        r = rng.random(len(todo))
        eps = np.where(first, np.exp(-a1 * r), np.sqrt(eps0sq + (1.0 - eps0sq) * r))
        epssq = eps * eps
        onecost = (1.0 - eps) / (eps * k)
        sint2 = onecost * (2.0 - onecost)
        keep = 1.0 - eps * sint2 / (1.0 + epssq) >= rng.random(len(todo))
        x = e[todo] / HC * np.sqrt(np.maximum(0.0, onecost / 2.0))
        keep &= rng.random(len(todo)) <= tab.s_of_x(x)
        out[todo[keep]] = 1.0 - onecost[keep]
        todo = todo[~keep]
    return out


def coherent_cosines(tab, rng, e):
    out = np.empty_like(e)
    todo = np.arange(len(e))
    dx = tab.ff_top / (len(tab.ff) - 1)
    while len(todo):
        xmax = e[todo] / HC
        top = np.minimum(xmax, tab.ff_top)
        tt = top / dx
        it = np.minimum(tt.astype(np.int64), len(tab.ff) - 2)
        ctop = tab.ff[it] + (tt - it) * (tab.ff[it + 1] - tab.ff[it])
        target = rng.random(len(todo)) * ctop
        k = np.maximum(1, np.searchsorted(tab.ff, target, side="right")) - 1
        k = np.minimum(k, len(tab.ff) - 2)
        x0, x1 = k * dx, (k + 1) * dx
        span = tab.ff[k + 1] - tab.ff[k]
        share = np.where(span > 0, (target - tab.ff[k]) / np.where(span > 0, span, 1.0), 0.0)
        x2 = np.minimum(x0 * x0 + share * (x1 * x1 - x0 * x0), top * top)
        cost = 1.0 - 2.0 * x2 / (xmax * xmax)
        keep = 2.0 * rng.random(len(todo)) <= 1.0 + cost * cost
        out[todo[keep]] = np.maximum(-1.0, cost[keep])
        todo = todo[~keep]
    return out


def exit_distance(tab, x, y, z, u, v, w):
    """From inside the cylinder to its surface along (u, v, w)."""
    a = u * u + v * v
    b = x * u + y * v
    c = x * x + y * y - tab.radius ** 2
    root = np.sqrt(np.maximum(0.0, b * b - a * c))
    radial = np.where(a > 1e-300, (-b + root) / np.where(a > 1e-300, a, 1.0), np.inf)
    axial = np.where(w > 0, (tab.length - z) / np.where(w != 0, w, 1.0),
                     np.where(w < 0, -z / np.where(w != 0, w, 1.0), np.inf))
    return np.maximum(0.0, np.minimum(radial, axial))


def transport(tab, kev, n, rng):
    """The deposited energy of each of n photons."""
    r = tab.radius * np.sqrt(rng.random(n))
    phi = 2.0 * np.pi * rng.random(n)
    x, y, z = r * np.cos(phi), r * np.sin(phi), np.zeros(n)
    u, v, w = np.zeros(n), np.zeros(n), np.ones(n)
    e = np.full(n, float(kev))
    owner = np.arange(n)
    deposit = np.zeros(n)
    while len(e):
        low = e < 1.0
        np.add.at(deposit, owner[low], e[low])
        keep = ~low
        x, y, z, u, v, w, e, owner = (a[keep] for a in (x, y, z, u, v, w, e, owner))
        i, f = tab.locate(e)
        mu = Tables.lerp(tab.mu, i, f)
        s = -np.log(1.0 - rng.random(len(e))) / mu
        inside = s < exit_distance(tab, x, y, z, u, v, w)
        x, y, z, u, v, w, e, owner, s, i, f = (
            a[inside] for a in (x, y, z, u, v, w, e, owner, s, i, f))
        x, y, z = x + s * u, y + s * v, z + s * w
        q = rng.random(len(e))
        p_photo = Tables.lerp(tab.photo, i, f)
        p_inc = Tables.lerp(tab.incoherent, i, f)
        p_coh = Tables.lerp(tab.coherent, i, f)
        photo = q < p_photo
        inc = ~photo & (q < p_inc)
        coh = ~photo & ~inc & (q < p_coh)
        # Photoabsorption: the element, its K shell and x-ray.
        ph = np.nonzero(photo)[0]
        local = e[ph].copy()
        re = rng.random(len(ph))
        which = np.zeros(len(ph), dtype=np.int64)
        for k, el in enumerate(tab.elements[:-1]):
            which += re > Tables.lerp(el["photo_element"], i[ph], f[ph])
        xrays = []
        for k, el in enumerate(tab.elements):
            sel = np.nonzero(which == k)[0]
            if not len(sel) or not len(el["line_kev"]):
                continue
            ks = Tables.lerp(el["k_share"], i[ph][sel], f[ph][sel])
            emit = (rng.random(len(sel)) < ks) & (rng.random(len(sel)) < el["k_yield"])
            line = np.minimum(np.searchsorted(el["line_cum"], rng.random(len(sel))),
                              len(el["line_kev"]) - 1)
            energy = el["line_kev"][line]
            emit &= energy < e[ph][sel]
            sel = sel[emit]
            local[sel] -= energy[emit]
            xrays.append((ph[sel], energy[emit]))
        np.add.at(deposit, owner[ph], local)
        # Incoherent scattering.
        ic = np.nonzero(inc)[0]
        cost = incoherent_cosines(tab, rng, e[ic])
        scattered = e[ic] / (1.0 + e[ic] / ELECTRON * (1.0 - cost))
        np.add.at(deposit, owner[ic], e[ic] - scattered)
        e[ic] = scattered
        u[ic], v[ic], w[ic] = rotate(u[ic], v[ic], w[ic], cost, 2 * np.pi * rng.random(len(ic)))
        cc = np.nonzero(coh)[0]
        cost = coherent_cosines(tab, rng, e[cc])
        u[cc], v[cc], w[cc] = rotate(u[cc], v[cc], w[cc], cost, 2 * np.pi * rng.random(len(cc)))
        # Photons that go on: the scattered ones and the x-rays.
        go = inc | coh
        parts = [(x[go], y[go], z[go], u[go], v[go], w[go], e[go], owner[go])]
        for at, energy in xrays:
            du, dv, dw = isotropic(rng, len(at))
            parts.append((x[at], y[at], z[at], du, dv, dw, energy, owner[at]))
        x, y, z, u, v, w, e, owner = (np.concatenate([p[k] for p in parts]) for k in range(8))
    return deposit


def main():
    binary = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 400000
    kev = 662.0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "nai.json")
        subprocess.run([binary, "--write-tables", path], check=True)
        tab = Tables(path)
    rng = np.random.default_rng(1)
    transport(tab, kev, 1000, rng)  # warm up
    start = time.perf_counter()
    deposit = transport(tab, kev, n, rng)
    numpy_rate = n / (time.perf_counter() - start)
    numpy_peak = np.mean(deposit > kev - 1e-6)
    numpy_total = np.mean(deposit > 0.0)
    ours = subprocess.run([binary, "--single", str(kev), str(5 * n)], check=True,
                          capture_output=True, text=True).stdout.split()
    rate, peak, total = float(ours[1]), float(ours[3]), float(ours[5])
    print("NaI(Tl) 3\" x 3\", bare crystal, %g keV beam along the axis, one core" % kev)
    print("  C++:   %.3g histories/s  peak efficiency %.4f  total %.4f" % (rate, peak, total))
    print("  NumPy: %.3g histories/s  peak efficiency %.4f  total %.4f" %
          (numpy_rate, numpy_peak, numpy_total))
    sigma = np.sqrt(numpy_peak * (1 - numpy_peak) / n)
    print("  ratio C++ / NumPy: %.1f; peak efficiencies differ by %.1f sigma of the NumPy run"
          % (rate / numpy_rate, abs(peak - numpy_peak) / sigma))


if __name__ == "__main__":
    main()
