"""Ctrl-C stops a running call through the engine's cancel flag and raises KeyboardInterrupt;
the GIL is free while the engine computes; nothing leaks over many calls."""
import os
import signal
import sys
import threading
import time

import numpy as np
import pytest

import quorvane
from conftest import EXAMPLES, STANDARD_PAR


def interrupt_after(seconds):
    """SIGINT to this process after the given time, as Ctrl-C sends it; returns the moment."""
    sent = {}

    def send():
        sent["at"] = time.monotonic()
        os.kill(os.getpid(), signal.SIGINT)

    threading.Timer(seconds, send).start()
    return sent


@pytest.fixture(scope="module")
def big():
    rng = np.random.default_rng(2048)
    return quorvane.ResponseMatrix(rng.random((2048, 2048)) + 2048 * np.eye(2048))


def test_ctrl_c_stops_a_2048_svd(big):
    started = time.monotonic()
    sent = interrupt_after(0.5)
    with pytest.raises(KeyboardInterrupt):
        big.invert(inversion_method=1)
    latency = time.monotonic() - sent["at"]
    print("SVD of 2048 stopped %.3f s after SIGINT (%.3f s after its start)"
          % (latency, time.monotonic() - started))
    # The module goes on: the next call runs to its end.
    small = quorvane.ResponseMatrix(np.eye(8) * 2.0).invert(inversion_method=1)
    assert np.array_equal(small.w, np.full(8, 2.0))


def test_ctrl_c_stops_replicas_and_a_session_command(tmp_path):
    standard = quorvane.Options.load(STANDARD_PAR)
    matrix = quorvane.cdte_matrix(standard, kev_per_channel=1310)
    spectrum = quorvane.read_spectrum(os.path.join(EXAMPLES, "cs137.asc"))
    interrupt_after(0.3)
    with pytest.raises(KeyboardInterrupt):
        quorvane.unfold(matrix, spectrum, standard, replicas=10000)
    with quorvane.Session(STANDARD_PAR) as s:
        s.run('set kev_per_channel=1310; cdte; set kev_per_channel=1.28; import-target "%s"'
              % os.path.join(EXAMPLES, "cs137.asc"))
        interrupt_after(0.3)
        with pytest.raises(KeyboardInterrupt):
            s.run("set replicas=10000; unfold-one")
        # The replicas were cut short: no band. The session goes on with the next command.
        assert s.output_band is None
        assert s.run("set replicas=3; unfold-one").status == 0
        assert s.output_band["replicas"] == 3


def test_other_python_threads_run_while_the_engine_computes(big):
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    t = threading.Thread(target=count)
    t.start()
    try:
        interrupt_after(1.0)
        with pytest.raises(KeyboardInterrupt):
            big.invert(inversion_method=1)
    finally:
        stop.set()
        t.join()
    assert len(ticks) > 100  # about one per millisecond while the SVD ran


def test_sessions_and_calls_in_several_python_threads():
    """Two sessions and a direct call at once: each gets its own protocol, none waits for ever."""
    script = ('set kev_per_channel=1310; cdte; set kev_per_channel=1.28; import-target "%s"; '
              "unfold-one" % os.path.join(EXAMPLES, "am241.asc"))
    results = {}

    def in_session(key):
        with quorvane.Session(STANDARD_PAR) as s:
            results[key] = (s.run(script).protocol, s.output_spectrum[1])

    def direct():
        standard = quorvane.Options.load(STANDARD_PAR)
        m = quorvane.cdte_matrix(standard, kev_per_channel=1310)
        results["direct"] = quorvane.unfold(
            m, quorvane.read_spectrum(os.path.join(EXAMPLES, "am241.asc")), standard)

    threads = [threading.Thread(target=in_session, args=(k,)) for k in ("a", "b")]
    threads.append(threading.Thread(target=direct))
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert not any(t.is_alive() for t in threads)
    (protocol_a, fluence_a), (protocol_b, fluence_b) = results["a"], results["b"]
    assert protocol_a == protocol_b and np.array_equal(fluence_a, fluence_b)
    assert np.array_equal(results["direct"].fluence, fluence_a)
    start = protocol_a.index(results["direct"].protocol[0])
    assert protocol_a[start:start + len(results["direct"].protocol)] == results["direct"].protocol


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_no_leaks_over_ten_thousand_calls(tmp_path):
    counts = quorvane.read_spectrum(os.path.join(EXAMPLES, "cs137.asc")).counts[:64]
    matrix = quorvane.ResponseMatrix(np.eye(64) + 0.01).invert(inversion_method=1)
    opts = quorvane.Options(matrix_dimension=64, kev_per_channel=20.0, start_method=1,
                            inversion_method=1, use_sand=1, max_iterations=3, calc_dose=1,
                            azimuth_step=1, outer_azimuth=180)
    path = os.path.join(EXAMPLES, "cs137.asc")

    def calls():
        r = quorvane.unfold(matrix, counts, opts)
        d = quorvane.dose(r.fluence, 20.0)
        quorvane.read_spectrum(path)
        quorvane.Options(max_iterations=5).to_dict()
        with pytest.raises(quorvane.QuorvaneError):
            quorvane.unfold(matrix, counts * np.nan, opts)
        return r, d

    for _ in range(500):
        calls()
    r = quorvane.unfold(matrix, counts, opts)
    d = quorvane.dose(r.fluence, 20.0)
    # Only the result holds its arrays; they own their memory.
    # (counted outside the assert, whose rewriting keeps a reference of its own)
    refs = sys.getrefcount(r.fluence), sys.getrefcount(d.dose_spectrum)
    assert refs == (2, 2)
    assert r.fluence.base is None and d.dose_spectrum.base is None
    before = rss_kib()
    for _ in range(10000):
        calls()
    grown = rss_kib() - before
    print("RSS grew %d KiB over 10000 rounds of calls" % grown)
    assert grown < 4096
