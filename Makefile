# Front door for a fresh Debian machine: `make test` installs what is missing, builds and tests.
JOBS ?= $(shell nproc)
PRESET ?= release

# Debian packages the build, the tests and the benchmarks need.
PACKAGES := build-essential cmake g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev \
            libbenchmark-dev flex bison qt6-base-dev xvfb xauth liblapack-dev libopenblas-dev \
            python3 python3-numpy python3-pandas lua5.4 clang-format \
            libpugixml-dev dpkg-dev file groff bash-completion locales libssl-dev \
            nlohmann-json3-dev parallel pybind11-dev python3-dev python3-pytest \
            python3-matplotlib python3-scipy jupyter-nbconvert python3-ipykernel \
            libxrl-dev python3-venv python3-pip python3-setuptools python3-wheel

CLI := build/$(PRESET)/src/cli/quorvane-cli
GUI := build/$(PRESET)/src/gui/quorvane
RUN_DIR := build/run

.PHONY: deps build test demo run asan tsan bench fuzz format clean package

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "make deps: installing with apt-get as root:" $$missing; \
	  if [ "$$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	else echo "make deps: all packages present"; fi

# Extra options of the configure step; CI's builds set QUORVANE_WERROR=ON with it.
CMAKE_FLAGS ?=

build: deps
	cmake --preset $(PRESET) $(CMAKE_FLAGS)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# The main job: unfold the shipped example spectra and compare their doses with the truth.
demo: build
	/usr/bin/python3 data/examples/run_demo.py $(CLI) demo-out

# The desktop program in a directory prepared with the examples, their standard.par and the
# CdTe response matrix (packed to 256 channels, with its SVD) as cdte256.rsp.
run: build
	mkdir -p $(RUN_DIR)
	cp data/examples/*.asc data/examples/*.spe data/examples/*-true.dat data/examples/standard.par $(RUN_DIR)/
	cd $(RUN_DIR) && ../../$(CLI) -c 'set kev_per_channel=1310; cdte; set kev_per_channel=1.28; save-matrix cdte256.rsp' 2>/dev/null
	cd $(RUN_DIR) && ../../$(GUI)

# The Debian package, build/$(PRESET)/quorvane_<version>_<arch>.deb (CPack; dpkg-shlibdeps finds
# its dependencies).
package: build
	cmake --build build/$(PRESET) --target package

asan: deps
	$(MAKE) build test PRESET=asan

tsan: deps
	$(MAKE) build test PRESET=tsan

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)

format:
	find src python tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
