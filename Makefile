# make build | make run | make test | make bench
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build run test test-release test-sanitize fuzz bench package clean

all: build

# Every package, for the build and the tests.
deps:
	@scripts/setup-deps

# Everything, also in a tree that make run configured for the menu alone.
EVERYTHING = -DTARNOVELIX_STATION_PROGRAMS=ON -DBUILD_TESTING=ON -DTARNOVELIX_BENCHMARKS=ON

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(EVERYTHING)

build: deps $(BUILD)/build.ninja
	@if grep -qx 'TARNOVELIX_STATION_PROGRAMS:BOOL=OFF' $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) $(EVERYTHING); fi
	cmake --build $(BUILD) -j $(JOBS)

# Only the packages and the program it starts: the menu on a simulated card
# needs no database, browser or test tool. make test and make bench build
# and install the rest.
run:
	@scripts/setup-deps run
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DTARNOVELIX_STATION_PROGRAMS=OFF -DBUILD_TESTING=OFF -DTARNOVELIX_BENCHMARKS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target tarnovelix-qc-sim
	$(BUILD)/tarnovelix-qc-sim

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE bench

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNOVELIX_SANITIZE=ON

test-sanitize: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'no-sanitize|bench'

# As released, then under AddressSanitizer with UndefinedBehaviorSanitizer.
test: test-release test-sanitize

# The key decoder and the simulator's options under libFuzzer, a minute each.
fuzz: deps
	tests/fuzz/run-fuzzers

# Figures against their targets.
bench: build
	cd $(BUILD) && ctest -L bench --verbose

# The Debian package, in $(BUILD): the same bytes from the same commit, under
# any umask.
package: build
	cd $(BUILD) && umask 022 && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
