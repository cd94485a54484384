# make build | make run | make test | make bench
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build run test test-release test-sanitize fuzz bench package clean

all: build

deps:
	@scripts/setup-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the program it starts; make test and make bench build the rest.
run: deps $(BUILD)/build.ninja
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
